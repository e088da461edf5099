#include "transfer/temp_download.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "logger/logger.h"
#include "platform/platform.h"
#include "transfer/content_range.h"

namespace fs = std::filesystem;

namespace transfer {

namespace {

// The SHA-1 that "OC-Checksum: SHA1:<hex>" names, in lower case; empty when
// the header names none (it may list other kinds, separated by blanks).
std::string Sha1FromChecksum(const std::string& value) {
  for (const std::string& item : base::Split(value, " ")) {
    std::string lower = base::ToLower(base::TrimSpace(item));
    if (lower.starts_with("sha1:")) return lower.substr(5);
  }
  return std::string();
}

}  // namespace

TempDownload::~TempDownload() {
  if (out_.is_open()) out_.close();
  if (!path_.empty() && !committed_) {
    std::string ignored;
    platform::RemoveFile(path_, &ignored);
  }
}

base::Error TempDownload::Create() {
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

void TempDownload::Begin(const http::Response& head, base::Error* err) {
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
    // Servers that honour a range need not say so: Nextcloud's sends no
    // Accept-Ranges to GET. If-Range keeps a changed file from being
    // continued, and a 200 to the range starts the file over.
    validator_ =
        !etag_.empty() && !etag_.starts_with("W/") ? etag_ : last_modified_;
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

void TempDownload::Write(const char* data, size_t size, base::Error* err) {
  out_.write(data, static_cast<std::streamsize>(size));
  if (!out_) {
    *err =
        base::Error(base::OsErrorText("write", target_, std::strerror(errno)));
    return;
  }
  if (sha1_) sha1_->Update(data, size);
  have_ += static_cast<int64_t>(size);
  bar_->Add(static_cast<int64_t>(size));
}

base::Error TempDownload::Close(int64_t announced) {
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

base::Error TempDownload::Commit() {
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

bool TempDownload::SameVersion(const http::Response& head) const {
  if (!etag_.empty() && !etag_.starts_with("W/"))
    return head.Header("ETag") == etag_;
  return !last_modified_.empty() &&
         head.Header("Last-Modified") == last_modified_;
}

void TempDownload::StartOver(base::Error* err) {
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

}  // namespace transfer
