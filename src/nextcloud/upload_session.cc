/*
 * Cuts a file into numbered chunks within the server's bounds, names the upload folder of a
 * session from hashes of its facts, and sorts what an earlier run left there. PlanChunks fills a
 * ChunkPlan, whose Offset and Length locate each chunk. SessionName joins SessionPrefix, a hash of
 * the destination alone, with a hash of path, size, mtime and chunk size, so SessionChunkSize can
 * recover a chunk size by trying each whole MiB. SortLeftovers checks found names and sizes
 * against the plan.
 */
#include "nextcloud/upload_session.h"

#include <cstdio>

#include "platform/sha1.h"

namespace nextcloud {

namespace {

// The first 16 hex digits of the SHA-1 of |text| give name parts of fixed length.
std::string ShortHash(const std::string& text) {
  platform::Sha1 sha;
  sha.Update(text.data(), text.size());
  return sha.HexDigest().substr(0, 16);
}

}  // namespace

// The bounds are inclusive: 5 and 5120 pass, 4, 5121 and negative values fail.
base::Error CheckChunkSize(int64_t mib) {
  if (mib == 0 || (mib >= kMinChunkMiB && mib <= kMaxChunkMiB))
    return base::Error();
  return base::Error(
      "Неверный размер части --chunk-size: " + std::to_string(mib) +
      " МиБ. Допустимы 0 (загружать файл одним запросом) или от " +
      std::to_string(kMinChunkMiB) + " до " + std::to_string(kMaxChunkMiB) +
      " МиБ: сервер не принимает части меньше 5 МиБ и больше 5 ГиБ");
}

int64_t ChunkPlan::Length(int n) const {
  // The last chunk gets what remains: 12 MiB in 5 MiB chunks gives chunk 3 at offset 10 MiB, 2 MiB
  // long.
  int64_t rest = file_size - Offset(n);
  return rest < chunk_size ? rest : chunk_size;
}

base::Error PlanChunks(int64_t file_size, int64_t chunk_size, ChunkPlan* plan) {
  int64_t chunk = chunk_size;
  // The smallest chunk that keeps the count at kMaxChunks: 50000 MiB + 1 byte gives 5 MiB + 1
  // byte, which the next line rounds up to 6 MiB.
  int64_t fit = (file_size + kMaxChunks - 1) / kMaxChunks;
  if (chunk < fit) chunk = (fit + kMiB - 1) / kMiB * kMiB;
  if (chunk > kMaxChunkMiB * kMiB) {
    return base::Error("файл размером " + std::to_string(file_size) +
                       " байт не помещается в " + std::to_string(kMaxChunks) +
                       " частей по 5 ГиБ");
  }
  plan->file_size = file_size;
  plan->chunk_size = chunk;
  // Rounds up: 50000 MiB + 1 byte in 6 MiB chunks gives 8334.
  plan->count = static_cast<int>((file_size + chunk - 1) / chunk);
  return base::Error();
}

std::string ChunkName(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "%05d", n);
  return name;
}

std::string SessionPrefix(const SessionFacts& facts) {
  return "tarvik-" + ShortHash(facts.destination) + "-";
}

std::string SessionName(const SessionFacts& facts) {
  // Newlines keep adjacent fields from running together in the hashed text.
  return SessionPrefix(facts) +
         ShortHash(facts.local_path + "\n" + std::to_string(facts.size) + "\n" +
                   std::to_string(facts.mtime) + "\n" +
                   std::to_string(facts.chunk_size));
}

int64_t SessionChunkSize(SessionFacts facts, const std::string& name) {
  // Tries 5 to 5120 MiB; a chunk size outside that range, or not whole MiB, is never found and
  // gives 0.
  for (int64_t mib = kMinChunkMiB; mib <= kMaxChunkMiB; ++mib) {
    facts.chunk_size = mib * kMiB;
    if (SessionName(facts) == name) return facts.chunk_size;
  }
  return 0;
}

Leftovers SortLeftovers(const ChunkPlan& plan,
                        const std::map<std::string, int64_t>& found) {
  Leftovers left;
  for (const auto& [name, length] : found) {
    // Names the server itself shows (".file") are none of ours.
    if (!name.empty() && name[0] == '.') continue;
    // Ours are "00001" ...; object storage names its parts "1", "2" ...
    int n = 0;
    // Up to five digits, either exactly five or without a leading zero: "01", "0" and "000001"
    // fail, "00000" passes here but fails the range check.
    bool digits = !name.empty() && name.size() <= 5 &&
                  name.find_first_not_of("0123456789") == std::string::npos &&
                  (name.size() == 5 || name[0] != '0');
    if (digits) n = std::stoi(name);
    // One foreign name spoils the whole folder, but the loop still goes on.
    if (!digits || n < 1 || n > plan.count) {
      left.usable = false;
      continue;
    }
    // A chunk of the wrong length, such as one cut short, is not kept and so gets sent again.
    if (length == plan.Length(n)) {
      left.keep.push_back(n);
      left.kept_bytes += length;
    }
  }
  if (!left.usable) {
    left.keep.clear();
    left.kept_bytes = 0;
  }
  return left;
}

}  // namespace nextcloud
