#include "transfer/download.h"

#include <string>

#include "base/clock.h"
#include "base/text.h"
#include "common/files_and_folders.h"
#include "http/client.h"
#include "http/retry.h"
#include "http/url.h"
#include "logger/logger.h"
#include "platform/interrupts.h"
#include "platform/platform.h"
#include "transfer/download_bar.h"
#include "transfer/download_target.h"
#include "transfer/temp_download.h"
#include "webdav/dav.h"

namespace transfer {

namespace {

bool Interrupted() { return platform::InterruptCatcher::Caught(); }

base::Error InterruptedError(const std::string& u) {
  std::string what = platform::InterruptCatcher::What();
  return base::Error("Загрузка файла по адресу " + u + " прервана" +
                     (what.empty() ? "" : " (" + what + ")") +
                     "; недокачанные данные удалены");
}

// The parts every request of a download shares.
struct Fetch {
  webdav::Dav* dav;
  webdav::Url url;
  bool with_auth;  // the HEAD's: only with both login and password
  http::RetryPolicy* retries;
};

// The size the server declares for the file (HEAD), -1 when it declares
// none; any status but 200 fails.
base::Error QuerySize(const Fetch& f, int64_t* size) {
  *size = -1;
  const std::string& u = f.url.shown;
  http::Response response;
  http::Failure failure;
  http::Try t = f.dav->Head(f.url, f.with_auth, f.retries, &response, &failure);
  if (failure.kind == http::FailureKind::kInterrupted || Interrupted())
    return InterruptedError(u);
  if (failure.kind == http::FailureKind::kBadRequest)
    return base::Error("Не удалось получить данные по адресу " + u +
                       " Ошибка: " + t.err.Message());
  const std::string refused =
      "Авторизация для получения размера файла не удалась. Код возврата: " +
      std::to_string(response.status) + " \n";
  if (t.verdict == http::Verdict::kRefused)
    return base::Error(refused + webdav::RefusalAdvice(response.status));
  if (t.err)
    return base::Error("Не удалось получить размер файла: " + t.err.Message());
  if (response.status != 200) return base::Error(refused);
  // A length that is there but no size (past 2^63, say) is no unknown size.
  if (response.content_length < 0 && response.HasHeader("Content-Length")) {
    return base::Error(
        "Не удалось получить размер файла: сервер сообщил неверный размер "
        "(Content-Length: " +
        response.Header("Content-Length").substr(0, 64) + ")");
  }
  *size = response.content_length;
  return base::Error();
}

// One GET of the body into |file|, going on from the bytes already there
// when the server allows ranges.
http::Try GetOnce(const Fetch& f, TempDownload* file, bool* framed) {
  webdav::Headers headers;
  const bool ranged = file->Have() > 0 && !file->Validator().empty();
  if (ranged) {
    headers = {{"Range", "bytes=" + std::to_string(file->Have()) + "-"},
               {"If-Range", file->Validator()}};
  }
  http::Response response;
  http::Failure failure;
  http::Try t = f.dav->GetOnce(f.url, headers, file, &response, &failure);
  if (failure.kind == http::FailureKind::kInterrupted || Interrupted()) {
    t.err = InterruptedError(f.url.shown);
    t.verdict = http::Verdict::kFailed;
    *framed = true;
    return t;
  }
  if (failure.kind == http::FailureKind::kBadRequest) {
    t.err = base::Error("Не удалось получить данные по адресу " + f.url.shown +
                        " Ошибка: " + t.err.Message());
    *framed = true;
    return t;
  }
  if (file->TakeMismatch()) {
    // Counted as a retry: the next GET asks for the whole file again.
    file->ForgetValidator();
    t.verdict = http::Verdict::kRetry;
    t.cause = failure.cause;
    return t;
  }
  if (t.err || t.Transient() || t.verdict == http::Verdict::kRefused) return t;
  if (ranged && response.status == 416) {
    // The part asked for is not there: all of it came already, or the file
    // changed in a way If-Range did not catch.
    if (file->Have() == file->Expected()) return http::Try();
    file->ForgetValidator();
    t.verdict = http::Verdict::kRetry;
    t.cause = http::StatusCause(response.status);
    return t;
  }
  // An error page is never kept as the file.
  if (response.status < 200 || response.status > 299) {
    t.verdict = http::Verdict::kFailed;
    t.err = base::Error(http::StatusCause(response.status));
  }
  return t;
}

// GETs the body into |file|, trying again after transient failures.
base::Error FetchBody(const Fetch& f, TempDownload* file) {
  bool framed = false;
  http::Try last =
      http::Retrying(f.retries, [&] { return GetOnce(f, file, &framed); });
  const std::string failed =
      "Не удалось загрузить файл по адресу " + f.url.shown + " Ошибка: ";
  if (last.err) {
    if (Interrupted()) return InterruptedError(f.url.shown);
    if (framed) return last.err;
    return base::Error(failed + last.err.Message());
  }
  // Every retry spent on answers that said "later".
  if (last.Transient()) return base::Error(failed + last.cause);
  return base::Error();
}

// Where the file of |u| goes in the folder |dest|: |*path| as the user
// named it, |*real| after the links on the way. Parts of downloads that an
// earlier run left there are removed, and the folder must have room for
// |size| bytes.
base::Error LocalTarget(const std::string& u, const std::string& dest,
                        int64_t size, std::string* path, std::string* real) {
  std::string fileName;
  if (base::Error err = GetFilenameFromURL(u, &fileName)) return err;
  *path =
      common::ReplacePathSeparator(dest + platform::kPathSeparator + fileName);
  if (base::Error err = FollowLinks(*path, real))
    return base::Error("Не удалось создать файл для сохранения данных " +
                       *path + ". Ошибка: " + err.Message());
  RemoveStaleParts(
      platform::PathToUtf8(platform::PathFromUtf8(*real).parent_path()));
  return CheckFreeSpace(*real, size);
}

}  // namespace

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
                              const std::string& logPrefix,
                              const webdav::Settings& settings,
                              webdav::Wiring wiring) {
  // Ctrl+C and the like end the download as a failure: the temporary file
  // goes, and the run ends with its message.
  platform::InterruptCatcher catcher;
  base::StopSignal stop(Interrupted);
  wiring.stop = &stop;
  webdav::Dav dav(login, pass, settings, std::move(wiring), logPrefix);
  webdav::Pacer head_retries = dav.NewPacer();
  const std::string shown = http::MaskPassword(u);
  Fetch f{&dav, {u, shown}, !login.empty() && !pass.empty(), &head_retries};

  int64_t fileSize = -1;
  if (base::Error err = QuerySize(f, &fileSize)) return err;
  std::string filePath, realPath;
  if (base::Error err = LocalTarget(u, dest, fileSize, &filePath, &realPath))
    return err;
  const std::string cannotCreate =
      "Не удалось создать файл для сохранения данных " + filePath +
      ". Ошибка: ";

  base::SystemSleeper timer;
  DownloadBar bar(fileSize, &StandardErrorOutput(), &base::SystemClock(),
                  &timer);
  bar.Start();
  TempDownload file(realPath, logPrefix, &bar);
  file.Announced(fileSize);
  if (base::Error err = file.Create())
    return base::Error(cannotCreate + err.Message());

  webdav::Pacer get_retries = dav.NewPacer();
  f.with_auth = true;
  f.retries = &get_retries;
  if (base::Error err = FetchBody(f, &file)) return err;
  if (base::Error err = file.Close(fileSize))
    return base::Error("Не удалось загрузить файл по адресу " + shown +
                       " Ошибка: " + err.Message());
  if (Interrupted()) return InterruptedError(shown);
  if (base::Error err = file.Commit())
    return base::Error(cannotCreate + err.Message());

  bar.Finish();
  logger::LogOutput("Файл " + shown + " размером " + std::to_string(fileSize) +
                        " успешно загружен по пути " + filePath,
                    logPrefix);
  return base::Error();
}

}  // namespace transfer
