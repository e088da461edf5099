#include "transfer/file_sha1.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/platform.h"

namespace transfer {

namespace {

constexpr int64_t kPiece = int64_t{256} * 1024;

// Reads up to |length| bytes of |file| from where it stands, piece by
// piece, handing each to |take|; |length| < 0 reads to the end. |*done|
// counts what was read. A stop ends the reading with an error.
base::Error ReadPieces(std::ifstream* file, const std::string& path,
                       int64_t length, const base::StopSignal* stop,
                       const std::function<void(const char*, size_t)>& take,
                       int64_t* done) {
  *done = 0;
  std::vector<char> buffer(static_cast<size_t>(
      length < 0 ? kPiece : std::max<int64_t>(1, std::min(length, kPiece))));
  while (length < 0 || *done < length) {
    if (stop && stop->Stopped()) return base::Error(StoppedReadingText(path));
    int64_t want = static_cast<int64_t>(buffer.size());
    if (length >= 0) want = std::min(length - *done, want);
    file->read(buffer.data(), static_cast<std::streamsize>(want));
    if (file->bad())
      return base::Error(base::OsErrorText("read", path, std::strerror(errno)));
    auto got = static_cast<size_t>(file->gcount());
    if (got == 0) break;
    take(buffer.data(), got);
    *done += static_cast<int64_t>(got);
  }
  return base::Error();
}

}  // namespace

std::string StoppedReadingText(const std::string& path) {
  return "чтение файла " + path + " прервано";
}

void RunningSha1::Feed(int64_t offset, const char* data, size_t size) {
  int64_t end = offset + static_cast<int64_t>(size);
  if (offset > hashed_ || end <= hashed_) return;
  int64_t skip = hashed_ - offset;
  sha_.Update(data + skip, static_cast<size_t>(end - hashed_));
  hashed_ = end;
}

base::Error RunningSha1::FeedFrom(std::ifstream* file, const std::string& path,
                                  int64_t end, const base::StopSignal* stop) {
  if (hashed_ >= end) return base::Error();
  file->clear();
  file->seekg(hashed_);
  const int64_t from = hashed_;
  int64_t done = 0;
  if (base::Error err = ReadPieces(
          file, path, end - from, stop,
          [&](const char* data, size_t size) { Feed(hashed_, data, size); },
          &done))
    return err;
  if (from + done < end) {
    return base::Error("файл " + path + " стал короче: прочитано " +
                       std::to_string(from + done) + " байт из " +
                       std::to_string(end));
  }
  return base::Error();
}

base::Error FileSha1(const std::string& path, const base::StopSignal* stop,
                     std::string* hex) {
  std::ifstream file(platform::PathFromUtf8(path), std::ios::binary);
  if (!file)
    return base::Error(base::OsErrorText("open", path, std::strerror(errno)));
  platform::Sha1 sha;
  int64_t done = 0;
  if (base::Error err = ReadPieces(
          &file, path, -1, stop,
          [&](const char* data, size_t size) { sha.Update(data, size); },
          &done))
    return err;
  *hex = sha.HexDigest();
  return base::Error();
}

base::Error RangeSha1(const std::string& path, int64_t offset, int64_t length,
                      const base::StopSignal* stop, std::string* hex,
                      RunningSha1* whole) {
  if (offset < 0 || length < 0)
    return base::Error("неверный участок файла " + path + ": смещение " +
                       std::to_string(offset) + ", длина " +
                       std::to_string(length));
  std::ifstream file(platform::PathFromUtf8(path), std::ios::binary);
  if (!file)
    return base::Error(base::OsErrorText("open", path, std::strerror(errno)));
  file.seekg(offset);
  if (whole && whole->Hashed() != offset) whole = nullptr;
  platform::Sha1 sha;
  int64_t done = 0;
  if (base::Error err = ReadPieces(
          &file, path, length, stop,
          [&](const char* data, size_t size) {
            sha.Update(data, size);
            if (whole) whole->Feed(offset + done, data, size);
          },
          &done))
    return err;
  if (done < length)
    return base::Error("файл " + path + " короче, чем ожидалось: участок " +
                       std::to_string(offset) + "+" + std::to_string(length) +
                       " выходит за его конец");
  *hex = sha.HexDigest();
  return base::Error();
}

}  // namespace transfer
