// Win32 implementation of the platform layer.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/command_line.h"
#include "platform/named_lock.h"
#include "platform/platform.h"
#include "platform/program_search.h"

namespace platform {

namespace {

// Conversion takes two passes: the first asks for the UTF-16 length, and the second fills a string
// of exactly that size. Empty input skips both passes.
std::wstring Widen(std::string_view text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(),
                              static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      out.data(), n);
  return out;
}

// This is the reverse of Widen, from UTF-16 to UTF-8, sized the same way.
std::string Narrow(std::wstring_view text) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(),
                              static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      out.data(), n, nullptr, nullptr);
  return out;
}

std::string LastErrorText(DWORD code) {
  wchar_t* buf = nullptr;
  // The system allocates buf, which is freed below with LocalFree.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) {
    text = Narrow(std::wstring_view(buf, n));
    // Trailing line breaks, spaces and periods are trimmed so more text can follow the message:
    // "Access is denied.\r\n" becomes "Access is denied".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' ||
                             text.back() == ' ' || text.back() == '.'))
      text.pop_back();
  } else {
    // When the system has no message for the code, the number itself is shown, for example "error
    // 5".
    text = "error " + std::to_string(code);
  }
  if (buf) LocalFree(buf);
  return text;
}

HANDLE StreamHandle(Stream stream) {
  return GetStdHandle(stream == Stream::kOut ? STD_OUTPUT_HANDLE
                                             : STD_ERROR_HANDLE);
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
  int n = 0;
  // The wide command line is parsed anew so that arguments outside the ANSI code page reach the
  // program as UTF-8. argv is used only if parsing fails.
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wargv) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) args.push_back(Narrow(wargv[i]));
  LocalFree(wargv);
  return args;
}

bool IsConsole(Stream stream) {
  DWORD mode = 0;
  // GetConsoleMode fails on a handle that is a file or a pipe, so a redirected stream counts as no
  // console.
  return GetConsoleMode(StreamHandle(stream), &mode) != 0;
}

void Write(Stream stream, std::string_view text) {
  FILE* f = stream == Stream::kOut ? stdout : stderr;
  // Console output goes out as UTF-16 through WriteConsoleW, so it shows correctly whatever the
  // console's code page. Anything already buffered in the C stream is flushed first to keep the
  // order.
  if (IsConsole(stream)) {
    fflush(f);
    std::wstring wide = Widen(text);
    DWORD written = 0;
    WriteConsoleW(StreamHandle(stream), wide.data(),
                  static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  // The bytes go out as they are: in the C runtime's default text mode each
  // line feed would become a carriage return and a line feed.
  _setmode(_fileno(f), _O_BINARY);
  fwrite(text.data(), 1, text.size(), f);
  fflush(f);
}

int ConsoleWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
    return 0;
  // dwSize.X is the width of the screen buffer in character cells. The 0 above means there is no
  // console.
  return info.dwSize.X;
}

bool HostName(std::string* name, std::string* err) {
  wchar_t buf[256];
  DWORD size = 256;
  // size goes in as the buffer's capacity and comes back as the name's length without the
  // terminator.
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &size)) {
    *err = LastErrorText(GetLastError());
    return false;
  }
  *name = Narrow(std::wstring_view(buf, size));
  return true;
}

bool IsAdministrator() {
  // The command's output is discarded. Only whether it started and ended with exit code 0 decides
  // the result.
  ProcessResult r = RunProcess("net", {"session"}, Capture::kNothing);
  return r.started && r.exit_code == 0;
}

std::string GetEnv(const char* name) {
  std::wstring wide = Widen(name);
  // The first call returns the size needed including the terminator, or 0 when the variable is
  // missing. The second call returns the length without the terminator, and resize keeps that
  // length.
  DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (n == 0) return std::string();
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wide.c_str(), value.data(), n);
  value.resize(n);
  return Narrow(value);
}

std::string TempDir() {
  std::wstring dir(MAX_PATH + 1, L'\0');
  DWORD n = GetTempPathW(static_cast<DWORD>(dir.size()), dir.data());
  // When the buffer is too small, GetTempPathW returns the size it needs, so one retry with that
  // size follows.
  if (n > dir.size()) {
    dir.resize(n);
    n = GetTempPathW(static_cast<DWORD>(dir.size()), dir.data());
  }
  if (n == 0 || n > dir.size()) {
    // A folder past MAX_PATH, which not every system hands out: the same
    // variables, in the same order.
    dir = Widen(FirstEnv({"TMP", "TEMP", "USERPROFILE"}));
  } else {
    dir.resize(n);
  }
  // Trailing separators are removed, but never below three characters, so a root such as "C:\"
  // keeps its backslash. "C:\Temp\" becomes "C:\Temp".
  while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/'))
    dir.pop_back();
  return Narrow(dir);
}

namespace {

// From this length on a path goes to the system in the \\?\ form: below it
// every Win32 call takes the plain form (CreateDirectoryW, the strictest,
// stops at MAX_PATH less 12, the room for an 8.3 file name).
constexpr size_t kClassicLimit = MAX_PATH - 12;

// These are the verbatim prefix that lifts the MAX_PATH limit, its form for network shares, and
// the device prefix.
constexpr std::wstring_view kVerbatim = L"\\\\?\\";
constexpr std::wstring_view kVerbatimUnc = L"\\\\?\\UNC\\";
constexpr std::wstring_view kDevice = L"\\\\.\\";

// The absolute form of |path| as Windows resolves it: the working folder in
// front of a relative path, "." and ".." resolved, "/" turned into "\".
std::wstring FullPath(const std::wstring& path) {
  // Called with no buffer, the function returns the size needed including the terminator. The
  // second call returns the length written, and resize keeps it. A result of 0 means failure and
  // gives an empty string.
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
  // The length is judged on the absolute form, because a short relative path can resolve to a long
  // one inside a deep working folder.
  std::wstring full = FullPath(path);
  // If FullPath failed, full is empty and the path is kept as given.
  if (full.size() < kClassicLimit) return path;
  // "\\server\share\dir" becomes "\\?\UNC\server\share\dir", and "C:\very\long" becomes
  // "\\?\C:\very\long".
  if (full.starts_with(L"\\\\"))
    return std::wstring(kVerbatimUnc) + full.substr(2);
  return std::wstring(kVerbatim) + full;
}

// FILETIME counts 100 ns steps since 1601-01-01.
int64_t UnixSeconds(const FILETIME& time) {
  int64_t ticks =
      (static_cast<int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  // This is the count of 100 ns steps from 1601-01-01 to 1970-01-01.
  const int64_t kEpochDiff = 116444736000000000LL;
  int64_t since_epoch = ticks - kEpochDiff;
  // Dividing by 10,000,000 turns steps into seconds. Negative values round down rather than toward
  // zero, so one step before 1970 gives -1, not 0.
  return since_epoch >= 0 ? since_epoch / 10000000
                          : -((-since_epoch + 9999999) / 10000000);
}

// The errors by which Windows says that nothing is at a path.
bool IsMissing(DWORD code) {
  // Bad names, drives and network paths count as missing too, so a lookup of them reports that
  // nothing is there rather than an error.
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
  // This undoes SystemPath's prefix so that displayed paths keep their usual form: "\\?\UNC\srv\x"
  // becomes "\\srv\x", and "\\?\C:\x" becomes "C:\x".
  std::wstring_view native = path.native();
  if (native.starts_with(kVerbatimUnc)) {
    native.remove_prefix(kVerbatimUnc.size());
    return "\\\\" + Narrow(native);
  }
  if (native.starts_with(kVerbatim)) native.remove_prefix(kVerbatim.size());
  return Narrow(native);
}

bool UserStateFolder(std::string* path, std::string* err) {
  PWSTR base = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE,
                                    nullptr, &base);
  std::wstring local = SUCCEEDED(hr) ? std::wstring(base) : std::wstring();
  // The memory is freed on both outcomes; base may be null after a failure.
  CoTaskMemFree(base);
  // On failure, the HRESULT goes straight to FormatMessage as the error code.
  if (FAILED(hr)) {
    *err = "SHGetKnownFolderPath(LocalAppData): " +
           LastErrorText(static_cast<DWORD>(hr));
    return false;
  }
  std::string folder = Narrow(local) + "\\tarvik";
  std::filesystem::path system_path = PathFromUtf8(folder);
  // CreateDirectoryW makes one level only. The parent already exists, because the known-folder
  // call was asked to create it.
  if (!CreateDirectoryW(system_path.c_str(), nullptr)) {
    DWORD code = GetLastError();
    FileInfo info;
    std::string ignored;
    // An existing name is accepted only when it is a folder. A file at that name, or an entry that
    // cannot be examined, fails with the original code.
    if (code != ERROR_ALREADY_EXISTS ||
        !GetFileInfo(system_path, true, &info, &ignored) ||
        info.type != FileType::kFolder) {
      *err = "mkdir " + folder + ": " + LastErrorText(code);
      return false;
    }
  }
  *path = folder;
  return true;
}

// The wide, possibly \\?\-prefixed path lets long and non-ANSI names open.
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
  // fflush only empties the C runtime's buffer. FlushFileBuffers on the underlying handle then
  // pushes the data to the disk.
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
  // These attributes describe a reparse point itself, not what it leads to.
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
  // A link is opened to reach its target only when follow_links is set. Zero access rights are
  // enough to read information, and FILE_FLAG_BACKUP_SEMANTICS lets a folder open as well. A
  // dangling link counts as missing.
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
    // The error code is read before CloseHandle, which may replace it.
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
  // Anything that is neither a folder nor a device counts as a file, including a link that was not
  // followed.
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
  // A separator is added only when missing, so "C:\" becomes "C:\*" rather than "C:\\*".
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/')
    pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  // FindExInfoBasic skips the short 8.3 names, which are not used here.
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
  // The loop ends when FindNextFileW fails. ERROR_NO_MORE_FILES is the only code that means the
  // listing is complete.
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
  // MOVEFILE_REPLACE_EXISTING lets an existing destination file be overwritten.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
    return true;
  *err = LastErrorText(GetLastError());
  return false;
}

bool CopyPermissions(const std::filesystem::path&, const std::filesystem::path&,
                     std::string*) {
  // Files here carry no permission bits to copy, so the call is a no-op that succeeds.
  return true;
}

namespace {

// A mutex made by one user opens for another only when its access rules
// say so: every signed-in user, services included, may wait on it.
HANDLE CreateSharedMutex(const std::wstring& name) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // If the descriptor cannot be built, the result is nullptr, with the conversion's own error left
  // as the last error.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:(A;;GA;;;AU)", SDDL_REVISION_1, &descriptor, nullptr))
    return nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  HANDLE mutex = CreateMutexW(&attributes, FALSE, name.c_str());
  DWORD code = GetLastError();
  LocalFree(descriptor);
  // LocalFree may change the last error, so CreateMutexW's code is restored for the caller, who
  // checks it for ERROR_ACCESS_DENIED.
  SetLastError(code);
  return mutex;
}

// A C runtime stream over the handle |h|, which it then owns; nullptr with
// the handle closed on failure.
std::FILE* StreamOver(HANDLE h, int flags, const char* mode, std::string* err) {
  // On success the descriptor owns h, and closing the descriptor closes the handle too.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) {
    *err = std::strerror(errno);
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, mode);
  if (!f) {
    *err = std::strerror(errno);
    // This _close also closes h, because the descriptor owns it.
    _close(fd);
  }
  return f;
}

// Why a log file did not open, in the C runtime's words, which the log's
// open failures have always shown: the runtime maps these codes so.
std::string OpenFailureReason(DWORD code) {
  // Only these codes are mapped. Any other code keeps the system's own message.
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

struct NamedLock::State {
  // nullptr while no lock is held; otherwise the handle to the mutex this object took.
  HANDLE mutex = nullptr;
};

NamedLock::NamedLock() : state_(std::make_unique<State>()) {}

NamedLock::~NamedLock() { Release(); }

NamedLock::Result NamedLock::TryTake(std::string_view key, std::string* err) {
  // Any lock already held is let go first.
  Release();
  const std::wstring name = Widen(NamedLockName(key));
  HANDLE mutex = CreateSharedMutex(L"Global\\" + name);
  if (!mutex && GetLastError() == ERROR_ACCESS_DENIED)
    mutex = CreateSharedMutex(L"Local\\" + name);
  if (!mutex) {
    *err = "CreateMutex " + NamedLockName(key) + ": " +
           LastErrorText(GetLastError());
    return Result::kFailed;
  }
  // A zero timeout turns the wait into a try that returns at once, whether or not the mutex is
  // free.
  switch (WaitForSingleObject(mutex, 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // the last holder ended without letting go
      state_->mutex = mutex;
      return Result::kTaken;
    case WAIT_TIMEOUT:
      CloseHandle(mutex);
      return Result::kBusy;
    default: {
      DWORD code = GetLastError();
      CloseHandle(mutex);
      *err = "WaitForSingleObject " + NamedLockName(key) + ": " +
             LastErrorText(code);
      return Result::kFailed;
    }
  }
}

bool NamedLock::Held() const { return state_->mutex != nullptr; }

void NamedLock::Release() {
  if (!state_->mutex) return;
  // ReleaseMutex gives up ownership so another process can take the lock. CloseHandle then drops
  // this object's reference.
  ReleaseMutex(state_->mutex);
  CloseHandle(state_->mutex);
  state_->mutex = nullptr;
}

std::FILE* OpenOwnFile(const std::string& path, bool empty, bool* refused,
                       std::string* err) {
  *refused = false;
  // The path goes through PathFromUtf8, so a long name still opens.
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
    // After a failed open, only a reparse point found at the name counts as refused. Other
    // failures keep refused false and report the reason.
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
  // A pipe or device, a reparse point, a folder, or a file with a second hard link is refused. The
  // message names the hard link when there is one.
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
  // In _O_APPEND mode every write through the stream goes to the end of the file. StreamOver owns
  // h from here on.
  return StreamOver(h, _O_RDWR | _O_APPEND, "a+b", err);
}

std::FILE* OpenForReading(const std::string& path, FileType* type,
                          std::string* err) {
  *type = FileType::kMissing;
  std::FILE* f = _wfopen(PathFromUtf8(path).c_str(), L"rb");
  if (!f) {
    // Any failure other than a missing file reports the type as kOther.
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
  // CREATE_NEW fails when the name already exists, so nothing is overwritten. FILE_SHARE_READ lets
  // others read the file while it is written.
  HANDLE h =
      CreateFileW(PathFromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *err = LastErrorText(GetLastError());
    return nullptr;
  }
  // StreamOver takes ownership of h and closes it on failure.
  return StreamOver(h, _O_WRONLY, "wb", err);
}

FileLock::~FileLock() { Release(); }

// The source is left at -1, so its destructor closes nothing.
FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  Release();
  handle_ = std::exchange(other.handle_, -1);
  return *this;
}

void FileLock::Release() {
  // Closing the handle also lets go of the byte-range lock.
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

bool FileLock::Take(const std::string& path, bool* held_elsewhere,
                    std::string* err) {
  Release();
  *held_elsewhere = false;
  // The file is created when missing, and a reparse point at the name is opened itself rather than
  // followed.
  HANDLE h = CreateFileW(
      PathFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *err = LastErrorText(GetLastError());
    return false;
  }
  // The OVERLAPPED structure supplies the lock's offset, which is zero here.
  OVERLAPPED at{};
  // One byte at offset 0 is locked exclusively. LOCKFILE_FAIL_IMMEDIATELY makes a lock held by
  // another handle fail with ERROR_LOCK_VIOLATION instead of waiting.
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

bool ReportToEventLog(const std::string& source, EventType type, uint32_t id,
                      const std::string& text, std::string* err) {
  // The event source is registered and deregistered on each call, so nothing stays open between
  // reports.
  HANDLE log = RegisterEventSourceW(nullptr, Widen(source).c_str());
  if (!log) {
    *err = LastErrorText(GetLastError());
    return false;
  }
  std::wstring wide = Widen(text);
  LPCWSTR strings[] = {wide.c_str()};
  WORD kind = type == EventType::kError ? EVENTLOG_ERROR_TYPE
                                        : EVENTLOG_INFORMATION_TYPE;
  // The text is the event's single insertion string, with category 0 and no raw data.
  bool ok = ReportEventW(log, kind, 0, id, nullptr, 1, 0, strings, nullptr);
  if (!ok) *err = LastErrorText(GetLastError());
  DeregisterEventSource(log);
  return ok;
}

namespace {

// Where a bare program name is looked for: Windows' own order without the
// working folder, so that a program of the same name lying in the folder
// tarvik is started from (a backup folder, say) cannot stand in for a system
// tool such as "net" or "wmic" run with administrator rights. That is the
// program's own folder, the system folders, then the search path.
std::vector<std::string> SearchFolders() {
  std::vector<std::string> folders;
  // 32768 wide characters fit the longest path the system hands out, so one buffer serves all
  // three queries.
  std::wstring buf(32768, L'\0');
  DWORD n =
      GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // If GetModuleFileNameW fails, n is 0, self is empty and no own folder is added.
  std::wstring self(buf.data(), n);
  size_t slash = self.find_last_of(L"\\/");
  if (slash != std::wstring::npos)
    folders.push_back(Narrow(self.substr(0, slash)));
  n = GetSystemDirectoryW(buf.data(), static_cast<UINT>(buf.size()));
  // A result of 0 means failure, and one not below the buffer size means truncation, so both are
  // skipped.
  if (n > 0 && n < buf.size())
    folders.push_back(Narrow(std::wstring_view(buf.data(), n)));
  n = GetWindowsDirectoryW(buf.data(), static_cast<UINT>(buf.size()));
  if (n > 0 && n < buf.size())
    folders.push_back(Narrow(std::wstring_view(buf.data(), n)));
  for (std::string& folder : SplitSearchList(GetEnv("PATH")))
    folders.push_back(std::move(folder));
  return folders;
}

class Win32FileProbe : public FileProbe {
 public:
  // A path counts as a file when it exists and is not a folder.
  bool IsFile(const std::string& path) const override {
    DWORD attrs = GetFileAttributesW(Widen(path).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES &&
           !(attrs & FILE_ATTRIBUTE_DIRECTORY);
  }
};

}  // namespace

std::string ResolveProgram(const std::string& program) {
  // A name containing a separator or a drive colon is already a path and is used as given.
  if (program.empty() || program.find_first_of("\\/:") != std::string::npos)
    return program;
  std::vector<std::string> extensions = SplitSearchList(GetEnv("PATHEXT"));
  // An unset PATHEXT falls back to four default executable extensions.
  if (extensions.empty()) extensions = {".COM", ".EXE", ".BAT", ".CMD"};
  std::string found =
      FindProgram(program, SearchFolders(), extensions, Win32FileProbe());
  if (found.empty()) return program;
  // The file's name as the disk spells it ("iisreset.exe", not the
  // extension's ".EXE"), as the command's echo shows it.
  WIN32_FIND_DATAW data;
  // FindFirstFileW on the exact path gives back the name as it is stored on disk.
  HANDLE find = FindFirstFileW(Widen(found).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return found;
  FindClose(find);
  // The folder part, up to and including its last separator, is kept, and only the final name is
  // swapped.
  return found.substr(0, found.find_last_of("\\/") + 1) +
         Narrow(data.cFileName);
}

ProcessResult RunProcess(const std::string& program,
                         const std::vector<std::string>& args,
                         Capture capture) {
  ProcessResult result;
  // CreateProcessW gets the resolved file as the application, so it does no search of its own that
  // could pick up the working folder.
  std::string resolved = ResolveProgram(program);

  // bInheritHandle set to TRUE makes the NUL handles and both pipe ends inheritable.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE null_in =
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                  OPEN_EXISTING, 0, nullptr);
  HANDLE null_out =
      CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &sa, OPEN_EXISTING, 0, nullptr);
  HANDLE read_end = nullptr, write_end = nullptr;
  if (capture != Capture::kNothing) {
    if (!CreatePipe(&read_end, &write_end, &sa, 0)) {
      result.start_error = LastErrorText(GetLastError());
      CloseHandle(null_in);
      CloseHandle(null_out);
      return result;
    }
    // The read end is made non-inheritable: a child holding a copy would keep the pipe open, and
    // ReadFile below would never see its end.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  }

  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null_in;
  switch (capture) {
    case Capture::kNothing:
      si.hStdOutput = null_out;
      si.hStdError = null_out;
      break;
    case Capture::kStdoutOnly:
      si.hStdOutput = write_end;
      // kStdoutOnly hands this process's own standard error to the child.
      si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
      break;
    case Capture::kStdoutAndStderr:
      si.hStdOutput = write_end;
      si.hStdError = write_end;
      break;
  }

  std::wstring command_line = Widen(BuildWindowsCommandLine(resolved, args));
  std::wstring application = Widen(resolved);
  PROCESS_INFORMATION pi{};
  // Handle inheritance is on, so the child receives the handles set in si.
  BOOL ok = CreateProcessW(application.c_str(), command_line.data(), nullptr,
                           nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, nullptr,
                           nullptr, &si, &pi);
  // The error is saved before the CloseHandle calls below can change it.
  DWORD start_error = ok ? 0 : GetLastError();
  // The parent's write end is closed at once, so the pipe ends when every process holding a copy
  // has closed it.
  if (write_end) CloseHandle(write_end);
  CloseHandle(null_in);
  CloseHandle(null_out);
  if (!ok) {
    if (read_end) CloseHandle(read_end);
    // The message names the program as the caller gave it, not the resolved path.
    result.start_error =
        "exec: \"" + program + "\": " + LastErrorText(start_error);
    return result;
  }
  result.started = true;

  // The pipe is drained before waiting, because waiting first could leave a child blocked on a
  // full pipe. ReadFile fails once every write end is closed, which ends the loop.
  if (read_end) {
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(read_end, buf, sizeof(buf), &n, nullptr) && n > 0)
      result.output.append(buf, n);
    CloseHandle(read_end);
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  // The process has ended by now, so the code read here is its final exit code.
  GetExitCodeProcess(pi.hProcess, &code);
  result.exit_code = static_cast<int>(code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return result;
}

}  // namespace platform
