/*
 * Sends a local file with one PUT. UploadFileToURL opens the file and takes its size from the
 * caller or from the file's status. It wraps the file in a FilePart that reports its reads to an
 * UploadProgress line, then hands it to SendBody. SendBody starts the line, lets the WebDAV client
 * put the body, and breaks the line before each new try and on failure. It turns the outcome into
 * the message an upload reports, and UploadFileToURL makes every such failure final under the log
 * prefix.
 */
#include "transfer/upload.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/clock.h"
#include "http/client.h"
#include "http/url.h"
#include "logger/logger.h"
#include "platform/platform.h"
#include "transfer/file_part.h"
#include "transfer/upload_progress.h"

namespace fs = std::filesystem;

namespace transfer {

namespace {

// What a refusal of the body means, beyond the server's own words.
std::string Advice(long status) {
  // Only 413 gets advice; any other status adds nothing, so the server's quoted answer stands
  // alone.
  if (status == 413)
    return "\nСервер отклонил запрос как слишком большой (код 413): уменьшите "
           "размер части (--chunk-size, nextcloud.upload.chunkSize)";
  return std::string();
}

// The size of the file |path| as its status tells, for a file that is to be
// sent; a failure's text is the one the upload reports.
base::Error SizeToSend(const fs::path& local, const std::string& path,
                       int64_t* size) {
  platform::FileInfo info;
  std::string reason;
  if (!platform::GetFileInfo(local, true, &info, &reason))
    return base::Error("Ошибка: " + base::OsErrorText("stat", path, reason));
  // A path that exists but is no regular file is refused with the system's text for a matching
  // error code: a folder gives is_a_directory, a missing path no_such_file_or_directory, and
  // anything else not_supported.
  if (info.type != platform::FileType::kFile) {
    std::errc why = info.type == platform::FileType::kFolder
                        ? std::errc::is_a_directory
                    : info.type == platform::FileType::kMissing
                        ? std::errc::no_such_file_or_directory
                        : std::errc::not_supported;
    return base::Error(
        "Ошибка: " +
        base::OsErrorText("stat", path, std::make_error_code(why).message()));
  }
  *size = info.size;
  return base::Error();
}

}  // namespace

base::Error SendBody(webdav::Dav* dav, const webdav::Url& url, FilePart* body,
                     const webdav::Headers& headers, UploadProgress* progress,
                     long* status) {
  // Zeroed first, so success and every failure before a complete answer leave 0; only a complete
  // answer that refused the body sets it below.
  if (status) *status = 0;
  http::Response response;
  // The line shows before the request goes out: a server that refuses the
  // headers still leaves it standing.
  progress->Start();
  // The callback breaks the line before each new try, so the next Start draws a fresh line instead
  // of overwriting one that a message may have followed.
  base::Error err = dav->Put(
      url, body, body->Length(), headers, [&] { progress->Break(); },
      &response);
  if (err) {
    progress->Break();
    // An answer began, but broke off before it was complete.
    if (response.status != 0 && !webdav::IsDone(response.status))
      return base::Error("Ошибка обработки ответа сервера: " + err.Message());
    return base::Error("Ошибка: " + err.Message());
  }
  // Runs only once the request itself went through, and its failure is reported before the status
  // is looked at.
  if (base::Error end = body->FinishEnd())
    return base::Error("Ошибка: " + end.Message());
  if (webdav::IsDone(response.status)) return base::Error();
  progress->Break();
  if (status) *status = response.status;
  return base::Error("Ответ сервера:\n" + http::QuoteBody(response) +
                     Advice(response.status));
}

base::Error UploadFileToURL(webdav::Dav* dav, const std::string& path,
                            int64_t size, const webdav::Url& url,
                            const std::string& logPrefix,
                            const webdav::Headers& headers, long* status) {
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
  int64_t file_size = size;
  // A negative size (the caller passes -1) is replaced by the size the file's status gives now, so
  // the length declared up front matches the file as it is at this moment.
  if (file_size < 0) {
    if (base::Error err = SizeToSend(local, path, &file_size))
      return fail(err.Message());
  }
  UploadProgress progress(file_size, &StandardErrorOutput(),
                          &base::SystemClock());
  // The part spans the whole file, from offset 0 for file_size bytes, and counts its reads into
  // the same progress object that SendBody starts and breaks.
  FilePart body(&file, path, file_size, 0, file_size, &progress);
  logger::LogOutput("Загрузка по URL: " + http::MaskPassword(url.shown),
                    logPrefix);
  if (base::Error err = SendBody(dav, url, &body, headers, &progress, status))
    return fail(err.Message());
  return base::Error();
}

}  // namespace transfer
