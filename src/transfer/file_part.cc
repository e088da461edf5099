#include "transfer/file_part.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace transfer {

namespace {

std::string ReadErrorText(const std::string& path) {
  return base::OsErrorText("read", path, std::strerror(errno));
}

}  // namespace

FilePart::FilePart(std::ifstream* file, std::string path, int64_t file_size,
                   int64_t offset, int64_t length, UploadProgress* progress,
                   RunningSha1* hash, RunningSha1* part_hash, Bandwidth* budget)
    : file_(file),
      path_(std::move(path)),
      file_size_(file_size),
      offset_(offset),
      length_(length),
      progress_(progress),
      hash_(hash),
      part_hash_(part_hash),
      budget_(budget),
      base_progress_(progress->Progress()) {
  file_->clear();
  file_->seekg(offset_);
}

size_t FilePart::Read(char* buffer, size_t size, base::Error* err) {
  int64_t remaining = length_ - sent_;
  if (remaining <= 0) {
    if (EndsFile()) FindEnd(err);
    return 0;
  }
  size_t want =
      static_cast<size_t>(std::min(remaining, static_cast<int64_t>(size)));
  if (budget_) want = budget_->Take(want);
  size_t got = ReadFile(buffer, want, err);
  if (*err) return 0;
  if (got == 0) {
    *err = base::Error("файл " + path_ +
                       " стал короче во время загрузки: прочитано " +
                       std::to_string(offset_ + sent_) + " байт из " +
                       std::to_string(file_size_));
    return 0;
  }
  if (hash_) hash_->Feed(offset_ + sent_, buffer, got);
  if (part_hash_) part_hash_->Feed(sent_, buffer, got);
  sent_ += static_cast<int64_t>(got);
  if (sent_ == length_ && EndsFile()) FindEnd(err);
  return got;
}

bool FilePart::Rewind(int64_t offset) {
  if (offset < 0 || offset > length_) return false;
  file_->clear();
  file_->seekg(offset_ + offset);
  if (!*file_) return false;
  sent_ = offset;
  progress_->Restart(base_progress_ + offset);
  // A try after a broken one draws its line before it goes out.
  progress_->Start();
  at_end_ = false;
  return true;
}

base::Error FilePart::FinishEnd() {
  base::Error err;
  if (EndsFile() && !at_end_ && sent_ == length_) FindEnd(&err);
  return err;
}

void FilePart::FindEnd(base::Error* err) {
  if (at_end_) return;
  char extra;
  size_t got = ReadFile(&extra, 1, err);
  if (*err) return;
  at_end_ = true;
  if (got > 0) {
    *err = base::Error("файл " + path_ +
                       " стал длиннее во время загрузки: больше " +
                       std::to_string(file_size_) + " байт");
  }
}

// One read of the file as the upload line counts it: a read that gives
// bytes never reports the end; the next one does.
size_t FilePart::ReadFile(char* buffer, size_t size, base::Error* err) {
  progress_->BeforeRead();
  file_->read(buffer, static_cast<std::streamsize>(size));
  size_t got = static_cast<size_t>(file_->gcount());
  bool failed = file_->bad();
  if (failed) *err = base::Error(ReadErrorText(path_));
  bool end = !failed && got == 0 && file_->eof();
  progress_->AfterRead(static_cast<int64_t>(got), failed, end);
  return got;
}

}  // namespace transfer
