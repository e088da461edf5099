#include "transfer/network.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "base/clock.h"
#include "base/text.h"
#include "common/files_and_folders.h"
#include "http/client.h"
#include "logger/logger.h"
#include "platform/platform.h"
#include "transfer/download_bar.h"
#include "transfer/upload_progress.h"

namespace fs = std::filesystem;

namespace transfer {

namespace {

// ---- Download ---------------------------------------------------------------

// The file a download writes into: a fresh name beside the target, removed
// again unless Commit() put it in the target's place.
class TempDownload : public http::BodyWriter {
 public:
  TempDownload(std::string target, DownloadBar* bar)
      : target_(std::move(target)), bar_(bar) {}
  ~TempDownload() override {
    if (out_.is_open()) out_.close();
    if (!path_.empty() && !committed_) {
      std::error_code ec;
      fs::remove(platform::PathFromUtf8(path_), ec);
    }
  }

  // Creates the temporary file; the cause of a failure names the target.
  base::Error Create() {
    std::error_code ec;
    if (fs::is_directory(platform::PathFromUtf8(target_), ec)) {
      return base::Error(base::OsErrorText(
          "open", target_,
          std::make_error_code(std::errc::is_a_directory).message()));
    }
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[32];
      std::snprintf(suffix, sizeof(suffix), ".%08x.part", random());
      std::string candidate = target_ + suffix;
      fs::path p = platform::PathFromUtf8(candidate);
      if (fs::exists(p, ec)) continue;
      out_.open(p, std::ios::binary | std::ios::trunc);
      if (!out_)
        return base::Error(
            base::OsErrorText("open", target_, std::strerror(errno)));
      path_ = candidate;
      return base::Error();
    }
    return base::Error(
        base::OsErrorText("open", target_, "no free temporary name"));
  }

  void Write(const char* data, size_t size, base::Error* err) override {
    if (!started_) {
      bar_->UseByteUnits();
      started_ = true;
    }
    out_.write(data, static_cast<std::streamsize>(size));
    if (!out_) {
      *err = base::Error(
          base::OsErrorText("write", target_, std::strerror(errno)));
      return;
    }
    bar_->Add(static_cast<int64_t>(size));
  }

  // Closes the file; a failure to write its last bytes is a copy failure.
  base::Error Close() {
    if (!started_) bar_->UseByteUnits();
    out_.close();
    if (!out_)
      return base::Error(
          base::OsErrorText("write", target_, std::strerror(errno)));
    return base::Error();
  }

  // Puts the complete file in the target's place.
  base::Error Commit() {
    std::error_code ec;
    fs::rename(platform::PathFromUtf8(path_), platform::PathFromUtf8(target_),
               ec);
    if (ec)
      return base::Error(base::OsErrorText("rename", target_, ec.message()));
    committed_ = true;
    return base::Error();
  }

 private:
  std::string target_;
  std::string path_;
  DownloadBar* bar_;
  std::ofstream out_;
  bool started_ = false;
  bool committed_ = false;
};

// ---- Upload -----------------------------------------------------------------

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

base::Error GetFileSizeByURL(const std::string& u, const std::string& login,
                             const std::string& pass, int64_t* size) {
  *size = -1;
  http::Request request;
  request.method = "HEAD";
  request.url = u;
  request.basic_auth = !login.empty() && !pass.empty();
  request.user = login;
  request.password = pass;
  http::Response response;
  http::Failure failure;
  base::Error err = http::Client::Shared().Send(request, &response, &failure);
  if (failure.kind == http::FailureKind::kBadRequest)
    return base::Error("Не удалось получить данные по адресу " + u +
                       " Ошибка: " + err.Message());
  if (err)
    return base::Error("Не удалось получить размер файла: " + err.Message());
  if (response.status != 200) {
    return base::Error(
        "Авторизация для получения размера файла не удалась. Код возврата: " +
        std::to_string(response.status) + " \n");
  }
  *size = response.content_length;
  return base::Error();
}

base::Error GetFilenameFromURL(const std::string& u, std::string* name) {
  name->clear();
  std::string path;
  if (base::Error err = http::DecodedUrlPath(u, &path)) return err;
  size_t slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  // A decoded "\" would lead out of the destination folder on Windows.
  if (last.find('\\') != std::string::npos)
    return base::Error("недопустимое имя файла " + base::Quote(last) +
                       " в адресе " + u);
  *name = last;
  return base::Error();
}

base::Error DownloadFileByURL(const std::string& u, const std::string& dest,
                              const std::string& login, const std::string& pass,
                              const std::string& logPrefix) {
  int64_t fileSize = -1;
  if (base::Error err = GetFileSizeByURL(u, login, pass, &fileSize)) return err;
  std::string fileName;
  if (base::Error err = GetFilenameFromURL(u, &fileName)) return err;
  std::string filePath =
      common::ReplacePathSeparator(dest + platform::kPathSeparator + fileName);

  base::SystemSleeper timer;
  DownloadBar bar(fileSize, &StandardErrorOutput(), &base::SystemClock(),
                  &timer);
  bar.Start();

  TempDownload file(filePath, &bar);
  if (base::Error err = file.Create()) {
    return base::Error("Не удалось создать файл для сохранения данных " +
                       filePath + ". Ошибка: " + err.Message());
  }

  http::Request request;
  request.method = "GET";
  request.url = u;
  request.basic_auth = true;
  request.user = login;
  request.password = pass;
  request.sink = &file;
  http::Response response;
  http::Failure failure;
  base::Error err = http::Client::Shared().Send(request, &response, &failure);
  if (failure.kind == http::FailureKind::kBadRequest)
    return base::Error("Не удалось получить данные по адресу " + u +
                       " Ошибка: " + err.Message());
  const std::string failed =
      "Не удалось загрузить файл по адресу " + u + " Ошибка: ";
  if (err) return base::Error(failed + err.Message());
  // An error page is never kept as the file.
  if (response.status < 200 || response.status > 299)
    return base::Error(failed + "сервер ответил кодом " +
                       std::to_string(response.status));
  if (base::Error close = file.Close())
    return base::Error(failed + close.Message());
  if (base::Error commit = file.Commit()) {
    return base::Error("Не удалось создать файл для сохранения данных " +
                       filePath + ". Ошибка: " + commit.Message());
  }

  bar.Finish();
  logger::LogOutput("Файл " + u + " размером " + std::to_string(fileSize) +
                        " успешно загружен по пути " + filePath,
                    logPrefix);
  return base::Error();
}

base::Error UploadFileToURL(const std::string& path, const std::string& link,
                            const std::string& user, const std::string& pass,
                            const std::string& logPrefix,
                            const std::string& shownLink) {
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
