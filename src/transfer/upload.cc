#include "transfer/upload.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/clock.h"
#include "http/client.h"
#include "logger/logger.h"
#include "platform/platform.h"
#include "transfer/file_part.h"
#include "transfer/retry.h"
#include "transfer/upload_progress.h"

namespace fs = std::filesystem;

namespace transfer {

bool IsUploadDone(long status) {
  return status == 200 || status == 201 || status == 204;
}

base::Error SendBody(http::Sender* sender, const http::Request& request,
                     FilePart* body, Retries* retries,
                     UploadProgress* progress) {
  http::Response response;
  http::Failure failure;
  // The line shows before the request goes out: a server that refuses the
  // headers still leaves it standing.
  progress->Start();
  base::Error err = SendRetrying(sender, request, retries, &response, &failure,
                                 [&] { progress->Break(); });
  if (err) {
    progress->Break();
    if (response.status == 0) return base::Error("Ошибка: " + err.Message());
    // The answer came, but its body was cut off.
    if (!IsUploadDone(response.status))
      return base::Error("Ошибка обработки ответа сервера: " + err.Message());
  }
  if (base::Error end = body->FinishEnd())
    return base::Error("Ошибка: " + end.Message());
  if (IsUploadDone(response.status)) return base::Error();
  progress->Break();
  return base::Error("Ответ сервера:\n" + response.body);
}

base::Error UploadFileToURL(
    const std::string& path, const std::string& link, const std::string& user,
    const std::string& pass, const std::string& logPrefix,
    const std::string& shownLink, const Options& options,
    const std::vector<std::pair<std::string, std::string>>& headers) {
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

  platform::FileInfo info;
  std::string reason;
  if (!platform::GetFileInfo(local, true, &info, &reason))
    return fail("Ошибка: " + base::OsErrorText("stat", path, reason));
  if (info.type != platform::FileType::kFile) {
    std::errc why = info.type == platform::FileType::kFolder
                        ? std::errc::is_a_directory
                    : info.type == platform::FileType::kMissing
                        ? std::errc::no_such_file_or_directory
                        : std::errc::not_supported;
    return fail(
        "Ошибка: " +
        base::OsErrorText("stat", path, std::make_error_code(why).message()));
  }
  int64_t file_size = info.size;
  UploadProgress progress(file_size, &StandardErrorOutput(),
                          &base::SystemClock());
  FilePart body(&file, path, file_size, 0, file_size, &progress);
  logger::LogOutput(
      "Загрузка по URL: " + (shownLink.empty() ? link : shownLink), logPrefix);

  http::Request request;
  request.method = "PUT";
  request.url = link;
  request.basic_auth = true;
  request.user = user;
  request.password = pass;
  request.headers = headers;
  request.body = &body;
  request.body_length = file_size;
  request.limits.stall = kUploadStall;
  request.max_bytes_per_second = options.max_bytes_per_second;
  base::SystemSleeper system_sleeper;
  Retries retries(options.retries,
                  options.sleeper ? options.sleeper : &system_sleeper,
                  logPrefix, options.retry_tally);
  if (base::Error err =
          SendBody(SenderOf(options), request, &body, &retries, &progress))
    return fail(err.Message());
  return base::Error();
}

}  // namespace transfer
