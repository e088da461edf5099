// Outside programs on Windows: where a program name leads, and running one.
#include <windows.h>

#include <utility>

#include "platform/command_line.h"
#include "platform/platform.h"
#include "platform/program_search.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

// Where a bare program name is looked for: Windows' own order without the
// working folder, so that a program of the same name lying in the folder
// tarvik is started from (a backup folder, say) cannot stand in for a system
// tool such as "net" or "wmic" run with administrator rights. That is the
// program's own folder, the system folders, then the search path.
std::vector<std::string> SearchFolders() {
  std::vector<std::string> folders;
  std::wstring buf(32768, L'\0');
  DWORD n =
      GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  std::wstring self(buf.data(), n);
  size_t slash = self.find_last_of(L"\\/");
  if (slash != std::wstring::npos)
    folders.push_back(Narrow(self.substr(0, slash)));
  n = GetSystemDirectoryW(buf.data(), static_cast<UINT>(buf.size()));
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
  bool IsFile(const std::string& path) const override {
    DWORD attrs = GetFileAttributesW(Widen(path).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES &&
           !(attrs & FILE_ATTRIBUTE_DIRECTORY);
  }
};

}  // namespace

std::string ResolveProgram(const std::string& program) {
  if (program.empty() || program.find_first_of("\\/:") != std::string::npos)
    return program;
  std::vector<std::string> extensions = SplitSearchList(GetEnv("PATHEXT"));
  if (extensions.empty()) extensions = {".COM", ".EXE", ".BAT", ".CMD"};
  std::string found =
      FindProgram(program, SearchFolders(), extensions, Win32FileProbe());
  if (found.empty()) return program;
  // The file's name as the disk spells it ("iisreset.exe", not the
  // extension's ".EXE"), as the command's echo shows it.
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(Widen(found).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return found;
  FindClose(find);
  return found.substr(0, found.find_last_of("\\/") + 1) +
         Narrow(data.cFileName);
}

ProcessResult RunProcess(const std::string& program,
                         const std::vector<std::string>& args,
                         Capture capture) {
  ProcessResult result;
  std::string resolved = ResolveProgram(program);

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
  BOOL ok = CreateProcessW(application.c_str(), command_line.data(), nullptr,
                           nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, nullptr,
                           nullptr, &si, &pi);
  DWORD start_error = ok ? 0 : GetLastError();
  if (write_end) CloseHandle(write_end);
  CloseHandle(null_in);
  CloseHandle(null_out);
  if (!ok) {
    if (read_end) CloseHandle(read_end);
    result.start_error =
        "exec: \"" + program + "\": " + LastErrorText(start_error);
    return result;
  }
  result.started = true;

  if (read_end) {
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(read_end, buf, sizeof(buf), &n, nullptr) && n > 0)
      result.output.append(buf, n);
    CloseHandle(read_end);
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  result.exit_code = static_cast<int>(code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return result;
}

}  // namespace platform
