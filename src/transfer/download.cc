#include "transfer/download.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <system_error>

#include "base/clock.h"
#include "base/text.h"
#include "common/files_and_folders.h"
#include "http/client.h"
#include "logger/logger.h"
#include "platform/interrupts.h"
#include "platform/platform.h"
#include "platform/sha1.h"
#include "transfer/content_range.h"
#include "transfer/download_bar.h"
#include "transfer/retry.h"

namespace fs = std::filesystem;

namespace transfer {

namespace {

// No byte for this long, and the connection counts as cut.
constexpr std::chrono::seconds kStallLimit{120};

// Pauses between tries in short steps, so that an interruption ends one at
// once.
class InterruptibleSleeper : public base::Sleeper {
 public:
  explicit InterruptibleSleeper(base::Sleeper* inner) : inner_(inner) {}
  void SleepFor(std::chrono::milliseconds span) override {
    const std::chrono::milliseconds step(200);
    while (span.count() > 0 && !platform::InterruptCatcher::Caught()) {
      inner_->SleepFor(std::min(span, step));
      span -= std::min(span, step);
    }
  }
  void Wake() override { inner_->Wake(); }

 private:
  base::Sleeper* inner_;
};

bool Interrupted() { return platform::InterruptCatcher::Caught(); }

base::Error InterruptedError(const std::string& u) {
  std::string what = platform::InterruptCatcher::What();
  return base::Error("Загрузка файла по адресу " + u + " прервана" +
                     (what.empty() ? "" : " (" + what + ")") +
                     "; недокачанные данные удалены");
}

// A transient failure as a retry names its cause.
std::string RetryCause(const http::Failure& failure) {
  switch (failure.kind) {
    case http::FailureKind::kConnect:
      return "нет соединения с сервером (" + failure.cause + ")";
    case http::FailureKind::kHandshakeTimeout:
      return "TLS-соединение не установилось вовремя";
    case http::FailureKind::kStalled:
      return "за " + std::to_string(kStallLimit.count()) +
             " с не пришло ни байта";
    default:
      return "соединение оборвалось (" + failure.cause + ")";
  }
}

std::string StatusCause(long status) {
  return "сервер ответил кодом " + std::to_string(status);
}

// The SHA-1 that "OC-Checksum: SHA1:<hex>" names, in lower case; empty when
// the header names none (it may list other kinds, separated by blanks).
std::string Sha1FromChecksum(const std::string& value) {
  for (const std::string& item : base::Split(value, " ")) {
    std::string lower = base::ToLower(base::TrimSpace(item));
    if (lower.starts_with("sha1:")) return lower.substr(5);
  }
  return std::string();
}

// Where the file at |path| really lives: a symbolic link is followed, link
// by link, to the file it names, which need not exist yet.
base::Error FollowLinks(const std::string& path, std::string* real) {
  fs::path p = platform::PathFromUtf8(path);
  for (int hops = 0;; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(p, ec)) break;
    if (hops == 40)
      return base::Error(base::OsErrorText("open", path, "too many links"));
    fs::path target = fs::read_symlink(p, ec);
    if (ec) return base::Error(base::OsErrorText("open", path, ec.message()));
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  *real = platform::PathToUtf8(p);
  return base::Error();
}

// Fails at once when the folder of |path| has less room than |size| bytes;
// room that cannot be read is not checked.
base::Error CheckFreeSpace(const std::string& path, int64_t size) {
  if (size <= 0) return base::Error();
  fs::path folder = platform::PathFromUtf8(path).parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  fs::space_info space = fs::space(folder, ec);
  if (ec || space.available >= static_cast<uintmax_t>(size))
    return base::Error();
  return base::Error("Недостаточно места на диске для файла " + path +
                     ": нужно " + std::to_string(size) + " байт, свободно " +
                     std::to_string(space.available) + " байт");
}

// The file a download writes into: a short fresh name in the folder of the
// target (so that any name the target may have fits), removed again unless
// Commit() put it in the target's place. It also keeps what the answers
// said about the remote file, and the SHA-1 of what arrived.
class TempDownload : public http::BodyWriter {
 public:
  TempDownload(std::string target, std::string logPrefix, DownloadBar* bar)
      : target_(std::move(target)),
        log_prefix_(std::move(logPrefix)),
        bar_(bar) {}
  ~TempDownload() override {
    if (out_.is_open()) out_.close();
    if (!path_.empty() && !committed_) {
      std::string ignored;
      platform::RemoveFile(path_, &ignored);
    }
  }

  // Creates the temporary file; the cause of a failure names the target.
  base::Error Create() {
    fs::path target = platform::PathFromUtf8(target_);
    platform::FileInfo info;
    std::string reason;
    if (platform::GetFileInfo(target, true, &info, &reason) &&
        info.type == platform::FileType::kFolder) {
      return base::Error(base::OsErrorText(
          "open", target_,
          std::make_error_code(std::errc::is_a_directory).message()));
    }
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char name[32];
      std::snprintf(name, sizeof(name), ".tarvik-%08x.part", random());
      // Made anew from text: the name may take the path past the limit
      // where the target's path still stayed within it.
      fs::path candidate = platform::PathFromUtf8(
          platform::PathToUtf8(target.parent_path() / name));
      if (platform::GetFileInfo(candidate, false, &info, &reason) &&
          info.type != platform::FileType::kMissing)
        continue;
      out_.open(candidate, std::ios::binary | std::ios::trunc);
      if (!out_)
        return base::Error(
            base::OsErrorText("open", target_, std::strerror(errno)));
      path_ = candidate;
      return base::Error();
    }
    return base::Error(
        base::OsErrorText("open", target_, "no free temporary name"));
  }

  // Bytes kept from the answers so far.
  int64_t Have() const { return have_; }
  // The strong ETag or the Last-Modified date that a Range request may name
  // in If-Range; empty when the server did not offer ranges.
  const std::string& Validator() const { return validator_; }
  void ForgetValidator() { validator_.clear(); }
  // The length the whole body must have, -1 when no answer said.
  int64_t Expected() const { return expected_; }

  void Begin(const http::Response& head, base::Error* err) override {
    bar_->UseByteUnits();
    if (head.status == 206) {
      int64_t first = 0, last = 0, total = -1;
      if (!ParseContentRange(head.Header("Content-Range"), &first, &last,
                             &total) ||
          first != have_) {
        *err = base::Error("сервер прислал не ту часть файла (Content-Range: " +
                           head.Header("Content-Range") + ", ожидался байт " +
                           std::to_string(have_) + ")");
        return;
      }
      expected_ = total >= 0                 ? total
                  : head.content_length >= 0 ? have_ + head.content_length
                                             : -1;
      logger::LogOutput("Продолжаем загрузку с байта " + std::to_string(have_),
                        log_prefix_);
    } else {
      if (have_ > 0) StartOver(err);
      if (*err) return;
      expected_ = head.content_length;
      validator_.clear();
    }
    if (base::Contains(base::ToLower(head.Header("Accept-Ranges")), "bytes")) {
      std::string etag = head.Header("ETag");
      validator_ = !etag.empty() && !etag.starts_with("W/")
                       ? etag
                       : head.Header("Last-Modified");
    }
    // The body is hashed only when the server names its checksum, and from
    // its first byte on: a part that came before cannot be hashed later.
    std::string checksum = Sha1FromChecksum(head.Header("OC-Checksum"));
    if (head.status != 206) {
      sha1_expected_ = checksum;
      sha1_.reset(checksum.empty() ? nullptr : new platform::Sha1);
    } else if (sha1_ && !checksum.empty()) {
      sha1_expected_ = checksum;
    }
  }

  void Write(const char* data, size_t size, base::Error* err) override {
    out_.write(data, static_cast<std::streamsize>(size));
    if (!out_) {
      *err = base::Error(
          base::OsErrorText("write", target_, std::strerror(errno)));
      return;
    }
    if (sha1_) sha1_->Update(data, size);
    have_ += static_cast<int64_t>(size);
    bar_->Add(static_cast<int64_t>(size));
  }

  // Closes the file and checks that it is what the server announced: the
  // length, and the SHA-1 when the server named one.
  base::Error Close(int64_t announced) {
    bar_->UseByteUnits();
    out_.close();
    if (!out_)
      return base::Error(
          base::OsErrorText("write", target_, std::strerror(errno)));
    int64_t expected = expected_ >= 0 ? expected_ : announced;
    if (expected >= 0 && have_ != expected) {
      return base::Error("получено " + std::to_string(have_) +
                         " байт, а сервер объявил " + std::to_string(expected));
    }
    if (!sha1_) return base::Error();
    std::string got = sha1_->HexDigest();
    if (got != sha1_expected_) {
      return base::Error("контрольная сумма SHA1 полученного файла " + got +
                         " не совпадает с объявленной сервером " +
                         sha1_expected_);
    }
    return base::Error();
  }

  // Puts the complete file in the target's place; a file replaced there
  // passes its permissions on.
  base::Error Commit() {
    fs::path target = platform::PathFromUtf8(target_);
    platform::FileInfo info;
    std::string why;
    if (platform::GetFileInfo(target, true, &info, &why) &&
        info.type == platform::FileType::kFile) {
      if (!platform::CopyPermissions(target, path_, &why))
        return base::Error(base::OsErrorText("chmod", target_, why));
    }
    if (!platform::RenameReplacing(path_, target, &why))
      return base::Error(base::OsErrorText("rename", target_, why));
    committed_ = true;
    return base::Error();
  }

 private:
  // A whole answer came after a part had arrived: it replaces that part.
  void StartOver(base::Error* err) {
    logger::LogOutput("Загружаем файл заново с начала", log_prefix_);
    out_.close();
    out_.open(path_, std::ios::binary | std::ios::trunc);
    if (!out_) {
      *err =
          base::Error(base::OsErrorText("open", target_, std::strerror(errno)));
      return;
    }
    have_ = 0;
    bar_->Restart();
  }

  std::string target_;
  std::string log_prefix_;
  fs::path path_;
  DownloadBar* bar_;
  std::ofstream out_;
  int64_t have_ = 0;
  int64_t expected_ = -1;
  std::string validator_;
  std::string sha1_expected_;
  std::unique_ptr<platform::Sha1> sha1_;
  bool committed_ = false;
};

// The parts every request of a download shares.
struct Fetch {
  http::Sender* sender;
  std::string url;
  std::string login;
  std::string pass;
  Retries* retries;
  int64_t max_bytes_per_second = 0;

  http::Request Base(const char* method) const {
    http::Request request;
    request.method = method;
    request.url = url;
    request.user = login;
    request.password = pass;
    request.limits.stall = kStallLimit;
    request.max_bytes_per_second = max_bytes_per_second;
    request.interrupted = Interrupted;
    return request;
  }
};

base::Error QuerySize(const Fetch& f, int64_t* size) {
  *size = -1;
  http::Request request = f.Base("HEAD");
  request.basic_auth = !f.login.empty() && !f.pass.empty();
  for (;;) {
    http::Response response;
    http::Failure failure;
    base::Error err = f.sender->Send(request, &response, &failure);
    if (failure.kind == http::FailureKind::kBadRequest)
      return base::Error("Не удалось получить данные по адресу " + f.url +
                         " Ошибка: " + err.Message());
    if (failure.kind == http::FailureKind::kInterrupted || Interrupted())
      return InterruptedError(f.url);
    if (err) {
      if (failure.Transient() && f.retries->Again(RetryCause(failure)))
        continue;
      return base::Error("Не удалось получить размер файла: " + err.Message());
    }
    if (IsTransientStatus(response.status) &&
        f.retries->Again(StatusCause(response.status), RetryAfter(response)))
      continue;
    if (response.status != 200) {
      return base::Error(
          "Авторизация для получения размера файла не удалась. Код возврата: " +
          std::to_string(response.status) + " \n");
    }
    *size = response.content_length;
    return base::Error();
  }
}

// GETs the body into |file|, trying again after transient failures and
// going on from the bytes already there when the server allows ranges.
base::Error FetchBody(const Fetch& f, TempDownload* file) {
  const std::string failed =
      "Не удалось загрузить файл по адресу " + f.url + " Ошибка: ";
  for (;;) {
    http::Request request = f.Base("GET");
    request.basic_auth = true;
    request.sink = file;
    const bool ranged = file->Have() > 0 && !file->Validator().empty();
    if (ranged) {
      request.headers = {
          {"Range", "bytes=" + std::to_string(file->Have()) + "-"},
          {"If-Range", file->Validator()}};
    }
    http::Response response;
    http::Failure failure;
    base::Error err = f.sender->Send(request, &response, &failure);
    if (failure.kind == http::FailureKind::kBadRequest)
      return base::Error("Не удалось получить данные по адресу " + f.url +
                         " Ошибка: " + err.Message());
    if (failure.kind == http::FailureKind::kInterrupted || Interrupted())
      return InterruptedError(f.url);
    if (err) {
      if (failure.Transient() && f.retries->Again(RetryCause(failure)))
        continue;
      return base::Error(failed + err.Message());
    }
    if (ranged && response.status == 416) {
      // The part asked for is not there: all of it came already, or the
      // file changed in a way If-Range did not catch.
      if (file->Have() == file->Expected()) return base::Error();
      file->ForgetValidator();
      if (f.retries->Again(StatusCause(response.status))) continue;
    }
    if (IsTransientStatus(response.status) &&
        f.retries->Again(StatusCause(response.status), RetryAfter(response)))
      continue;
    // An error page is never kept as the file.
    if (response.status < 200 || response.status > 299)
      return base::Error(failed + StatusCause(response.status));
    return base::Error();
  }
}

}  // namespace

base::Error GetFileSizeByURL(const std::string& u, const std::string& login,
                             const std::string& pass, int64_t* size) {
  base::SystemSleeper sleeper;
  Retries none(0, &sleeper, std::string());
  return QuerySize({&http::Client::Shared(), u, login, pass, &none}, size);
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
                              const std::string& logPrefix,
                              const Options& options) {
  // Ctrl+C and the like end the download as a failure: the temporary file
  // goes, and the run ends with its message.
  platform::InterruptCatcher catcher;
  base::SystemSleeper system_sleeper;
  InterruptibleSleeper pauses(options.sleeper ? options.sleeper
                                              : &system_sleeper);
  Retries head_retries(options.retries, &pauses, logPrefix);
  Fetch f{options.sender ? options.sender : &http::Client::Shared(),
          u,
          login,
          pass,
          &head_retries,
          options.max_bytes_per_second};

  int64_t fileSize = -1;
  if (base::Error err = QuerySize(f, &fileSize)) return err;
  std::string fileName;
  if (base::Error err = GetFilenameFromURL(u, &fileName)) return err;
  std::string filePath =
      common::ReplacePathSeparator(dest + platform::kPathSeparator + fileName);
  const std::string cannotCreate =
      "Не удалось создать файл для сохранения данных " + filePath +
      ". Ошибка: ";
  std::string realPath;
  if (base::Error err = FollowLinks(filePath, &realPath))
    return base::Error(cannotCreate + err.Message());
  if (base::Error err = CheckFreeSpace(realPath, fileSize)) return err;

  base::SystemSleeper timer;
  DownloadBar bar(fileSize, &StandardErrorOutput(), &base::SystemClock(),
                  &timer);
  bar.Start();

  TempDownload file(realPath, logPrefix, &bar);
  if (base::Error err = file.Create())
    return base::Error(cannotCreate + err.Message());

  Retries get_retries(options.retries, &pauses, logPrefix);
  f.retries = &get_retries;
  if (base::Error err = FetchBody(f, &file)) return err;
  const std::string failed =
      "Не удалось загрузить файл по адресу " + u + " Ошибка: ";
  if (base::Error err = file.Close(fileSize))
    return base::Error(failed + err.Message());
  if (Interrupted()) return InterruptedError(u);
  if (base::Error err = file.Commit())
    return base::Error(cannotCreate + err.Message());

  bar.Finish();
  logger::LogOutput("Файл " + u + " размером " + std::to_string(fileSize) +
                        " успешно загружен по пути " + filePath,
                    logPrefix);
  return base::Error();
}

}  // namespace transfer
