#include "nextcloud/chunk_journal.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "nextcloud/upload_session.h"
#include "platform/platform.h"

namespace nextcloud {

// A journal is text, one chunk a line:
//   <number> <offset> <length> <sha1>\n
// in decimal, with the SHA-1 in 40 lower-case hex digits, for example
//   3 134217728 67108864 a9993e364706816aba3e25717850c26c9cd0d89d

namespace {

constexpr std::string_view kSuffix = ".journal";

// The most a journal is read of: far above what the records of the most
// chunks a file may have take (about 90 bytes each), even when each was
// sent many times over. A larger one is no journal of ours.
constexpr int64_t kMaxJournalMiB = 16;
// Longer than any record.
constexpr size_t kMaxLine = 128;

// Session names become file names: nothing that could leave the folder.
bool IsPlainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!plain) return false;
  }
  return true;
}

bool IsSha1Hex(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

template <typename Int>
bool ParseNumber(std::string_view text, Int* value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end && !text.empty();
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    size_t space = line.find(' ', start);
    fields.push_back(line.substr(start, space - start));
    if (space == std::string_view::npos) return fields;
    start = space + 1;
  }
}

// One whole record, or false for anything else (a line cut short by a
// killed run, a hand edit).
bool ParseLine(std::string_view line, int* n, ChunkRecord* record) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<std::string_view> fields = Fields(line);
  if (fields.size() != 4) return false;
  if (!ParseNumber(fields[0], n) || !ParseNumber(fields[1], &record->offset) ||
      !ParseNumber(fields[2], &record->length) || !IsSha1Hex(fields[3]))
    return false;
  record->sha1 = std::string(fields[3]);
  return *n >= 1 && *n <= kMaxChunks && record->offset >= 0 &&
         record->length > 0;
}

// The lines of a text read block by block. A line longer than any record
// is passed over whole, so that no line costs more memory than a record.
class Lines {
 public:
  // Calls |take| with each line that |block| ends, without its "\n".
  template <typename Take>
  void Add(std::string_view block, const Take& take) {
    for (;;) {
      size_t end = block.find('\n');
      std::string_view piece = block.substr(0, end);
      overlong_ = overlong_ || line_.size() + piece.size() > kMaxLine;
      if (!overlong_) line_.append(piece);
      if (end == std::string_view::npos) return;
      if (!overlong_) take(std::string_view(line_));
      line_.clear();
      overlong_ = false;
      block.remove_prefix(end + 1);
    }
  }
  // The text ends within a line.
  bool Unended() const { return overlong_ || !line_.empty(); }

 private:
  std::string line_;
  bool overlong_ = false;  // the line is no record, however it ends
};

std::string FormatLine(int n, const ChunkRecord& record) {
  return std::to_string(n) + " " + std::to_string(record.offset) + " " +
         std::to_string(record.length) + " " + record.sha1 + "\n";
}

}  // namespace

ChunkJournal::ChunkJournal(std::string folder, std::string session)
    : folder_(std::move(folder)),
      session_(std::move(session)),
      path_(folder_ + platform::kPathSeparator + session_ +
            std::string(kSuffix)) {}

ChunkJournal::~ChunkJournal() { Close(); }

base::Error ChunkJournal::Open() {
  Close();
  records_.clear();
  if (!IsPlainName(session_))
    return base::Error("недопустимое имя сеанса загрузки для журнала: " +
                       session_);
  // Something planted at the name, a link or a FIFO, is neither followed
  // nor waited on.
  bool refused = false;
  std::string reason;
  file_ = platform::OpenOwnFile(path_, /*empty=*/false, &refused, &reason);
  if (!file_ && refused)
    return base::Error(path_ +
                       " не является обычным файлом: это ссылка, канал, "
                       "устройство или файл с несколькими жёсткими ссылками");
  if (!file_) return base::Error(base::OsErrorText("open", path_, reason));
  base::Error err = Read();
  // A stream that was read from is written to only after a seek.
  if (!err && std::fseek(file_, 0, SEEK_END) != 0)
    err = base::Error(base::OsErrorText("seek", path_, std::strerror(errno)));
  // A line cut short gets its end, so that the next record starts a line
  // of its own.
  if (!err && ends_mid_line_ &&
      (std::fputc('\n', file_) == EOF ||
       !platform::FlushToDisk(file_, &reason))) {
    if (reason.empty()) reason = std::strerror(errno);
    err = base::Error(base::OsErrorText("write", path_, reason));
  }
  if (err) {
    Close();
    records_.clear();
  }
  return err;
}

base::Error ChunkJournal::Read() {
  ends_mid_line_ = false;
  if (std::fseek(file_, 0, SEEK_SET) != 0)
    return base::Error(base::OsErrorText("seek", path_, std::strerror(errno)));
  std::string block(64 << 10, '\0');
  Lines lines;
  int64_t total = 0;
  size_t got;
  while ((got = std::fread(block.data(), 1, block.size(), file_)) > 0) {
    total += static_cast<int64_t>(got);
    if (total > (kMaxJournalMiB << 20))
      return base::Error("журнал " + path_ + " больше " +
                         std::to_string(kMaxJournalMiB) + " МиБ");
    lines.Add(std::string_view(block.data(), got), [this](std::string_view l) {
      int n = 0;
      ChunkRecord record;
      if (ParseLine(l, &n, &record)) records_[n] = std::move(record);
    });
  }
  if (std::ferror(file_))
    return base::Error(base::OsErrorText("read", path_, std::strerror(errno)));
  ends_mid_line_ = lines.Unended();
  return base::Error();
}

bool ChunkJournal::Confirms(int n, const ChunkRecord& local) const {
  auto it = records_.find(n);
  return it != records_.end() && it->second == local;
}

base::Error ChunkJournal::Append(int n, const ChunkRecord& record) {
  if (!file_) return base::Error("журнал " + path_ + " не открыт для записи");
  const std::string line = FormatLine(n, record);
  std::string reason;
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() ||
      !platform::FlushToDisk(file_, &reason)) {
    if (reason.empty()) reason = std::strerror(errno);
    // What reached the file may end mid-line: no more records after it.
    Close();
    return base::Error(base::OsErrorText("write", path_, reason));
  }
  records_[n] = record;
  return base::Error();
}

base::Error ChunkJournal::Remove() {
  Close();
  records_.clear();
  const std::filesystem::path path = platform::PathFromUtf8(path_);
  platform::FileInfo info;
  std::string reason;
  if (!platform::GetFileInfo(path, false, &info, &reason))
    return base::Error(base::OsErrorText("stat", path_, reason));
  if (info.type == platform::FileType::kMissing) return base::Error();
  if (!platform::RemoveFile(path, &reason))
    return base::Error(base::OsErrorText("remove", path_, reason));
  return base::Error();
}

base::Error ChunkJournal::RemoveOthers(const std::string& prefix) const {
  // An empty prefix would take every session's journal.
  if (prefix.empty())
    return base::Error("пустое начало имени сеансов загрузки для журналов");
  std::vector<std::string> names;
  std::string reason;
  if (!platform::ListFolder(platform::PathFromUtf8(folder_), &names, &reason))
    return base::Error(base::OsErrorText("open", folder_, reason));
  base::Error first;
  for (const std::string& name : names) {
    if (!name.ends_with(kSuffix) || !name.starts_with(prefix)) continue;
    if (name.substr(0, name.size() - kSuffix.size()) == session_) continue;
    const std::string path = folder_ + platform::kPathSeparator + name;
    if (!platform::RemoveFile(platform::PathFromUtf8(path), &reason) && !first)
      first = base::Error(base::OsErrorText("remove", path, reason));
  }
  return first;
}

void ChunkJournal::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace nextcloud
