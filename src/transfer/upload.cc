#include "transfer/upload.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/clock.h"
#include "http/client.h"
#include "logger/logger.h"
#include "platform/platform.h"
#include "transfer/upload_progress.h"

namespace fs = std::filesystem;

namespace transfer {

namespace {

// Hands the open file to the client, at most the declared length, and keeps
// the progress line. Once the declared length is out, one more read must
// find the end of the file: a file that is still growing fails the upload.
class CountingReader : public http::BodyReader {
 public:
  CountingReader(std::ifstream* file, std::string path, int64_t size,
                 UploadProgress* progress)
      : file_(file), path_(std::move(path)), size_(size), progress_(progress) {}

  size_t Read(char* buffer, size_t size, base::Error* err) override {
    int64_t remaining = size_ - progress_->Progress();
    if (remaining <= 0) {
      FindEnd(err);
      return 0;
    }
    size_t want = static_cast<size_t>(std::min<int64_t>(remaining, size));
    size_t got = ReadFile(buffer, want, err);
    if (*err) return 0;
    if (got == 0) {
      *err = base::Error("файл " + path_ +
                         " стал короче во время загрузки: прочитано " +
                         std::to_string(progress_->Progress()) + " байт из " +
                         std::to_string(size_));
      return 0;
    }
    if (progress_->Progress() == size_) FindEnd(err);
    return got;
  }

  bool Rewind(int64_t offset) override {
    file_->clear();
    file_->seekg(offset);
    if (!*file_) return false;
    progress_->Restart(offset);
    at_end_ = false;
    return true;
  }

  // After the whole declared length went out: the read that must find the
  // end of the file (the last drawing and the end mark come with it).
  void FindEnd(base::Error* err) {
    if (at_end_) return;
    char extra;
    size_t got = ReadFile(&extra, 1, err);
    if (*err) return;
    at_end_ = true;
    if (got > 0) {
      *err = base::Error("файл " + path_ +
                         " стал длиннее во время загрузки: больше " +
                         std::to_string(size_) + " байт");
    }
  }

  bool AtEnd() const { return at_end_; }
  bool AllSent() const { return progress_->Progress() == size_; }

 private:
  // One read of the file as the progress line counts it: a read that gives
  // bytes never reports the end; the next one does.
  size_t ReadFile(char* buffer, size_t size, base::Error* err) {
    progress_->BeforeRead();
    file_->read(buffer, static_cast<std::streamsize>(size));
    size_t got = static_cast<size_t>(file_->gcount());
    bool failed = file_->bad();
    if (failed)
      *err =
          base::Error(base::OsErrorText("read", path_, std::strerror(errno)));
    bool end = !failed && got == 0 && file_->eof();
    progress_->AfterRead(static_cast<int64_t>(got), failed, end);
    return got;
  }

  std::ifstream* file_;
  std::string path_;
  int64_t size_;
  UploadProgress* progress_;
  bool at_end_ = false;
};

bool IsUploadDone(long status) {
  return status == 200 || status == 201 || status == 204;
}

}  // namespace

base::Error UploadFileToURL(const std::string& path, const std::string& link,
                            const std::string& user, const std::string& pass,
                            const std::string& logPrefix,
                            const std::string& shownLink,
                            const Options& options) {
  fs::path local = platform::PathFromUtf8(path);
  std::ifstream file(local, std::ios::binary);
  auto fail = [&](const std::string& text) {
    return base::Error::Final(logPrefix, text);
  };
  if (!file) {
    return fail("Ошибка открытия файла: " +
                base::OsErrorText("open", path, std::strerror(errno)));
  }
  logger::LogOutput("Используем файл: " + path, logPrefix);

  std::error_code ec;
  uintmax_t size = fs::file_size(local, ec);
  if (ec)
    return fail("Ошибка: " + base::OsErrorText("stat", path, ec.message()));

  UploadProgress progress(static_cast<int64_t>(size), &StandardErrorOutput(),
                          &base::SystemClock());
  CountingReader reader(&file, path, static_cast<int64_t>(size), &progress);
  logger::LogOutput(
      "Загрузка по URL: " + (shownLink.empty() ? link : shownLink), logPrefix);

  http::Request request;
  request.method = "PUT";
  request.url = link;
  request.basic_auth = true;
  request.user = user;
  request.password = pass;
  request.body = &reader;
  request.body_length = static_cast<int64_t>(size);
  request.max_bytes_per_second = options.max_bytes_per_second;
  http::Response response;
  if (base::Error err = http::Client::Shared().Send(request, &response)) {
    if (response.status == 0) return fail("Ошибка: " + err.Message());
    // The answer came, but its body was cut off.
    if (!IsUploadDone(response.status))
      return fail("Ошибка обработки ответа сервера: " + err.Message());
  }
  // The client stops reading at the declared length (an empty file is never
  // read at all): the end of the file is looked for here.
  if (!reader.AtEnd() && reader.AllSent()) {
    base::Error err;
    reader.FindEnd(&err);
    if (err) return fail("Ошибка: " + err.Message());
  }

  if (IsUploadDone(response.status)) return base::Error();
  return fail("Ответ сервера:\n" + response.body);
}

}  // namespace transfer
