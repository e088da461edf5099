// Files and paths on Windows: paths past the classic length limit, what a
// path names, folders, and the files that tarvik writes and locks.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

// From this length on a path goes to the system in the \\?\ form: below it
// every Win32 call takes the plain form (CreateDirectoryW, the strictest,
// stops at MAX_PATH less 12, the room for an 8.3 file name).
constexpr size_t kClassicLimit = MAX_PATH - 12;

constexpr std::wstring_view kVerbatim = L"\\\\?\\";
constexpr std::wstring_view kVerbatimUnc = L"\\\\?\\UNC\\";
constexpr std::wstring_view kDevice = L"\\\\.\\";

// The absolute form of |path| as Windows resolves it: the working folder in
// front of a relative path, "." and ".." resolved, "/" turned into "\".
std::wstring FullPath(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return std::wstring();
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  full.resize(n);
  return full;
}

// |path| as the file calls take it: unchanged while it is short, else in the
// \\?\ form (\\?\UNC\server\share\... for a network path).
std::wstring SystemPath(std::wstring path) {
  if (path.empty() || path.starts_with(kVerbatim) || path.starts_with(kDevice))
    return path;
  std::wstring full = FullPath(path);
  if (full.size() < kClassicLimit) return path;
  if (full.starts_with(L"\\\\"))
    return std::wstring(kVerbatimUnc) + full.substr(2);
  return std::wstring(kVerbatim) + full;
}

// FILETIME counts 100 ns steps since 1601-01-01.
int64_t UnixSeconds(const FILETIME& time) {
  int64_t ticks =
      (static_cast<int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  const int64_t kEpochDiff = 116444736000000000LL;
  int64_t since_epoch = ticks - kEpochDiff;
  return since_epoch >= 0 ? since_epoch / 10000000
                          : -((-since_epoch + 9999999) / 10000000);
}

// The errors by which Windows says that nothing is at a path.
bool IsMissing(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::filesystem::path PathFromUtf8(std::string_view text) {
  return std::filesystem::path(SystemPath(Widen(text)));
}

std::string PathToUtf8(const std::filesystem::path& path) {
  std::wstring_view native = path.native();
  if (native.starts_with(kVerbatimUnc)) {
    native.remove_prefix(kVerbatimUnc.size());
    return "\\\\" + Narrow(native);
  }
  if (native.starts_with(kVerbatim)) native.remove_prefix(kVerbatim.size());
  return Narrow(native);
}

std::FILE* OpenForWriting(const std::string& path, bool append,
                          std::string* err) {
  // Windows files have no permission bits: access follows the folder's ACL.
  std::FILE* f = _wfopen(PathFromUtf8(path).c_str(), append ? L"ab" : L"wb");
  if (!f) *err = std::strerror(errno);
  return f;
}

bool FlushToDisk(std::FILE* file, std::string* err) {
  if (std::fflush(file) != 0) {
    *err = std::strerror(errno);
    return false;
  }
  auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (!FlushFileBuffers(handle)) {
    *err = LastErrorText(GetLastError());
    return false;
  }
  return true;
}

bool GetFileInfo(const std::filesystem::path& path, bool follow_links,
                 FileInfo* info, std::string* err) {
  *info = FileInfo();
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    DWORD code = GetLastError();
    if (IsMissing(code)) return true;
    *err = LastErrorText(code);
    return false;
  }
  DWORD attributes = data.dwFileAttributes;
  FILETIME written = data.ftLastWriteTime;
  uint64_t size =
      (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  if (follow_links && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // Opening a link opens what it leads to.
    HANDLE h = CreateFileW(
        path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD code = GetLastError();
      if (IsMissing(code)) return true;
      *err = LastErrorText(code);
      return false;
    }
    BY_HANDLE_FILE_INFORMATION target;
    bool ok = GetFileInformationByHandle(h, &target);
    DWORD code = GetLastError();
    CloseHandle(h);
    if (!ok) {
      *err = LastErrorText(code);
      return false;
    }
    attributes = target.dwFileAttributes;
    written = target.ftLastWriteTime;
    size = (static_cast<uint64_t>(target.nFileSizeHigh) << 32) |
           target.nFileSizeLow;
  }
  info->type = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileType::kFolder
               : (attributes & FILE_ATTRIBUTE_DEVICE)  ? FileType::kOther
                                                       : FileType::kFile;
  info->size = info->type == FileType::kFile ? static_cast<int64_t>(size) : 0;
  info->mod_time = UnixSeconds(written);
  return true;
}

bool ListFolder(const std::filesystem::path& path,
                std::vector<std::string>* names, std::string* err) {
  names->clear();
  std::wstring pattern = path.native();
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/')
    pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                              FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // No match at all: a folder without even "." (a drive's root) is empty.
    FileInfo info;
    std::string ignored;
    if (code == ERROR_FILE_NOT_FOUND &&
        GetFileInfo(path, true, &info, &ignored) &&
        info.type == FileType::kFolder)
      return true;
    *err = LastErrorText(code);
    return false;
  }
  do {
    std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names->push_back(Narrow(name));
  } while (FindNextFileW(h, &found));
  DWORD code = GetLastError();
  FindClose(h);
  if (code != ERROR_NO_MORE_FILES) {
    *err = LastErrorText(code);
    return false;
  }
  return true;
}

bool RemoveFile(const std::filesystem::path& path, std::string* err) {
  if (DeleteFileW(path.c_str())) return true;
  *err = LastErrorText(GetLastError());
  return false;
}

bool RenameReplacing(const std::filesystem::path& from,
                     const std::filesystem::path& to, std::string* err) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
    return true;
  *err = LastErrorText(GetLastError());
  return false;
}

bool CopyPermissions(const std::filesystem::path&, const std::filesystem::path&,
                     std::string*) {
  return true;
}

namespace {

// A C runtime stream over the handle |h|, which it then owns; nullptr with
// the handle closed on failure.
std::FILE* StreamOver(HANDLE h, int flags, const char* mode, std::string* err) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) {
    *err = std::strerror(errno);
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, mode);
  if (!f) {
    *err = std::strerror(errno);
    _close(fd);
  }
  return f;
}

// Why a log file did not open, in the C runtime's words, which the log's
// open failures have always shown: the runtime maps these codes so.
std::string OpenFailureReason(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return std::strerror(ENOENT);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return std::strerror(EACCES);
    default:
      return LastErrorText(code);
  }
}

}  // namespace

std::FILE* OpenOwnFile(const std::string& path, bool empty, bool* refused,
                       std::string* err) {
  *refused = false;
  std::filesystem::path name = PathFromUtf8(path);
  // The reparse point itself, a link or junction planted at the name, is
  // opened rather than what it leads to, and is refused below.
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    DWORD attributes = GetFileAttributesW(name.c_str());
    *refused = attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    *err = OpenFailureReason(code);
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    *err = LastErrorText(GetLastError());
    CloseHandle(h);
    return nullptr;
  }
  if (GetFileType(h) != FILE_TYPE_DISK ||
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      info.nNumberOfLinks > 1) {
    *refused = true;
    *err = info.nNumberOfLinks > 1 ? "more than one hard link"
                                   : "not a regular file";
    CloseHandle(h);
    return nullptr;
  }
  if (empty && !SetEndOfFile(h)) {  // a new handle stands at the start
    *err = LastErrorText(GetLastError());
    CloseHandle(h);
    return nullptr;
  }
  return StreamOver(h, _O_RDWR | _O_APPEND, "a+b", err);
}

std::FILE* OpenForReading(const std::string& path, FileType* type,
                          std::string* err) {
  *type = FileType::kMissing;
  std::FILE* f = _wfopen(PathFromUtf8(path).c_str(), L"rb");
  if (!f) {
    if (errno != ENOENT) *type = FileType::kOther;
    *err = std::strerror(errno);
    return nullptr;
  }
  // A pipe or a device opens as a stream too.
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  *type = GetFileType(h) == FILE_TYPE_DISK ? FileType::kFile : FileType::kOther;
  return f;
}

std::FILE* CreateNewFile(const std::string& path, std::string* err) {
  HANDLE h =
      CreateFileW(PathFromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *err = LastErrorText(GetLastError());
    return nullptr;
  }
  return StreamOver(h, _O_WRONLY, "wb", err);
}

namespace {

// The locked byte stands at 2^62, beyond any file the lock is taken on.
constexpr DWORD kLockedByteHigh = 0x40000000;

}  // namespace

void FileLock::Release() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

bool FileLock::Take(const std::string& path, bool* held_elsewhere,
                    std::string* err) {
  Release();
  *held_elsewhere = false;
  HANDLE h = CreateFileW(
      PathFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *err = LastErrorText(GetLastError());
    return false;
  }
  // A locked range cannot be read through another handle: the lock takes
  // one byte far past any content, which the holder writes for others.
  OVERLAPPED at{};
  at.OffsetHigh = kLockedByteHigh;
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                  0, &at)) {
    DWORD code = GetLastError();
    *held_elsewhere = code == ERROR_LOCK_VIOLATION;
    *err = LastErrorText(code);
    CloseHandle(h);
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

bool FileLock::Replace(std::string_view text, std::string* err) {
  if (handle_ == -1) {
    *err = LastErrorText(ERROR_INVALID_HANDLE);
    return false;
  }
  auto h = reinterpret_cast<HANDLE>(handle_);
  // Written before the rest is cut, so a reader sees whole text or a mix
  // that reads as none: never a file emptied for good.
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(text.size());
  DWORD written = 0;
  if (!SetFilePointerEx(h, LARGE_INTEGER{}, nullptr, FILE_BEGIN) ||
      !WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written,
                 nullptr) ||
      written != text.size() ||
      !SetFilePointerEx(h, end, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
    *err = LastErrorText(GetLastError());
    return false;
  }
  return true;
}

}  // namespace platform
