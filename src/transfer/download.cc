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
#include "http/retry.h"
#include "http/url.h"
#include "logger/logger.h"
#include "platform/interrupts.h"
#include "platform/platform.h"
#include "platform/sha1.h"
#include "transfer/content_range.h"
#include "transfer/download_bar.h"
#include "webdav/dav.h"
#include "webdav/retries.h"

namespace fs = std::filesystem;

namespace transfer {

namespace {

bool Interrupted() { return platform::InterruptCatcher::Caught(); }

base::Error InterruptedError(const std::string& u) {
  std::string what = platform::InterruptCatcher::What();
  return base::Error("Загрузка файла по адресу " + u + " прервана" +
                     (what.empty() ? "" : " (" + what + ")") +
                     "; недокачанные данные удалены");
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
  // The last answer was a part that does not continue the bytes so far.
  bool TakeMismatch() { return std::exchange(mismatched_, false); }
  // The size the HEAD answer announced, -1 when none.
  void Announced(int64_t size) { announced_ = size; }
  // The length the whole body must have, -1 when no answer said.
  int64_t Expected() const { return expected_; }

  void Begin(const http::Response& head, base::Error* err) override {
    bar_->UseByteUnits();
    if (head.status == 206) {
      std::string range = head.Header("Content-Range");
      int64_t first = 0, last = 0, total = -1;
      int64_t whole = expected_ >= 0 ? expected_ : announced_;
      if (!ParseContentRange(range, &first, &last, &total) || first != have_ ||
          total < 0 || (whole >= 0 && total != whole) || !SameVersion(head)) {
        // Not the rest of the file that arrived so far: a changed file, or
        // a server that ignores If-Range. The next try starts over.
        mismatched_ = true;
        *err = base::Error(
            "сервер прислал не продолжение начатого файла (Content-Range: " +
            range.substr(0, 200) + ", ожидался байт " + std::to_string(have_) +
            " из " + std::to_string(whole) + ")");
        return;
      }
      expected_ = total;
      logger::LogOutput("Продолжаем загрузку с байта " + std::to_string(have_),
                        log_prefix_);
    } else {
      if (have_ > 0) StartOver(err);
      if (*err) return;
      expected_ = head.content_length;
      validator_.clear();
      etag_ = head.Header("ETag");
      last_modified_ = head.Header("Last-Modified");
      if (base::Contains(base::ToLower(head.Header("Accept-Ranges")),
                         "bytes")) {
        validator_ =
            !etag_.empty() && !etag_.starts_with("W/") ? etag_ : last_modified_;
      }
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
  // A part continues the first answer when it names the same version: the
  // same strong ETag, or without one the same Last-Modified (what If-Range
  // named).
  bool SameVersion(const http::Response& head) const {
    if (!etag_.empty() && !etag_.starts_with("W/"))
      return head.Header("ETag") == etag_;
    return !last_modified_.empty() &&
           head.Header("Last-Modified") == last_modified_;
  }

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
  int64_t announced_ = -1;
  std::string validator_;
  std::string etag_;
  std::string last_modified_;
  bool mismatched_ = false;
  std::string sha1_expected_;
  std::unique_ptr<platform::Sha1> sha1_;
  bool committed_ = false;
};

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
  base::Error err =
      f.dav->Head(f.url, f.with_auth, f.retries, &response, &failure);
  if (failure.kind == http::FailureKind::kInterrupted || Interrupted())
    return InterruptedError(u);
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
    t.transient = false;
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
    t.transient = true;
    t.cause = failure.cause;
    return t;
  }
  if (t.err || t.transient) return t;
  if (ranged && response.status == 416) {
    // The part asked for is not there: all of it came already, or the file
    // changed in a way If-Range did not catch.
    if (file->Have() == file->Expected()) return http::Try();
    file->ForgetValidator();
    t.transient = true;
    t.cause = http::StatusCause(response.status);
    return t;
  }
  // An error page is never kept as the file.
  if (response.status < 200 || response.status > 299)
    t.err = base::Error(http::StatusCause(response.status));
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
  if (last.transient) return base::Error(failed + last.cause);
  return base::Error();
}

// Removes the temporary files that downloads killed outright left in
// |folder| more than a day ago (a download that is alive renames or removes
// its own).
void RemoveStaleParts(const std::string& folder) {
  fs::path dir = platform::PathFromUtf8(folder.empty() ? "." : folder);
  std::vector<std::string> names;
  std::string why;
  if (!platform::ListFolder(dir, &names, &why)) return;
  const int64_t day_ago =
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count() -
      24 * 60 * 60;
  for (const std::string& name : names) {
    if (!name.starts_with(".tarvik-") || !name.ends_with(".part")) continue;
    fs::path part = platform::PathFromUtf8(
        platform::PathToUtf8(dir / platform::PathFromUtf8(name)));
    platform::FileInfo info;
    if (platform::GetFileInfo(part, false, &info, &why) &&
        info.type == platform::FileType::kFile && info.mod_time < day_ago)
      platform::RemoveFile(part, &why);
  }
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
                              const Options& options) {
  // Ctrl+C and the like end the download as a failure: the temporary file
  // goes, and the run ends with its message.
  platform::InterruptCatcher catcher;
  base::SystemSleeper system_sleeper;
  webdav::InterruptibleSleeper pauses(options.sleeper ? options.sleeper
                                                      : &system_sleeper);
  webdav::Options with_interrupts = options;
  with_interrupts.sleeper = &pauses;
  with_interrupts.interrupted = Interrupted;
  webdav::Dav dav(login, pass, with_interrupts, logPrefix);
  webdav::Retries head_retries = dav.NewRetries();
  const std::string shown = http::MaskPassword(u);
  Fetch f{&dav, {u, shown}, !login.empty() && !pass.empty(), &head_retries};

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
  RemoveStaleParts(
      platform::PathToUtf8(platform::PathFromUtf8(realPath).parent_path()));
  if (base::Error err = CheckFreeSpace(realPath, fileSize)) return err;

  base::SystemSleeper timer;
  DownloadBar bar(fileSize, &StandardErrorOutput(), &base::SystemClock(),
                  &timer);
  bar.Start();

  TempDownload file(realPath, logPrefix, &bar);
  file.Announced(fileSize);
  if (base::Error err = file.Create())
    return base::Error(cannotCreate + err.Message());

  webdav::Retries get_retries = dav.NewRetries();
  f.with_auth = true;
  f.retries = &get_retries;
  if (base::Error err = FetchBody(f, &file)) return err;
  const std::string failed =
      "Не удалось загрузить файл по адресу " + shown + " Ошибка: ";
  if (base::Error err = file.Close(fileSize))
    return base::Error(failed + err.Message());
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
