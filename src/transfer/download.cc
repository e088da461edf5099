#include "transfer/download.h"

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

namespace fs = std::filesystem;

namespace transfer {

namespace {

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

}  // namespace transfer
