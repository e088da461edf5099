// The machine and the run on Windows: the program's arguments, the host
// name, administrator rights, environment variables and the user's folders.
#include <windows.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include "platform/platform.h"
#include "platform/win32_text.h"

namespace platform {

std::vector<std::string> Arguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wargv) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) args.push_back(Narrow(wargv[i]));
  LocalFree(wargv);
  return args;
}

bool HostName(std::string* name, std::string* err) {
  wchar_t buf[256];
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &size)) {
    *err = LastErrorText(GetLastError());
    return false;
  }
  *name = Narrow(std::wstring_view(buf, size));
  return true;
}

bool IsAdministrator() {
  ProcessResult r = RunProcess("net", {"session"}, Capture::kNothing);
  return r.started && r.exit_code == 0;
}

std::string GetEnv(const char* name) {
  std::wstring wide = Widen(name);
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
  while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/'))
    dir.pop_back();
  return Narrow(dir);
}

bool UserStateFolder(std::string* path, std::string* err) {
  PWSTR base = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE,
                                    nullptr, &base);
  std::wstring local = SUCCEEDED(hr) ? std::wstring(base) : std::wstring();
  CoTaskMemFree(base);
  if (FAILED(hr)) {
    *err = "SHGetKnownFolderPath(LocalAppData): " +
           LastErrorText(static_cast<DWORD>(hr));
    return false;
  }
  std::string folder = Narrow(local) + "\\tarvik";
  std::filesystem::path system_path = PathFromUtf8(folder);
  if (!CreateDirectoryW(system_path.c_str(), nullptr)) {
    DWORD code = GetLastError();
    FileInfo info;
    std::string ignored;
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

}  // namespace platform
