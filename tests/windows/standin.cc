// A stand-in for the Windows programs that tarvik drives (wmic, 1cv8.exe,
// rac.exe, webinst.exe, httpd.exe, iisreset.exe, ...). A test copies it under
// the program's name and steers the copy through files beside it, named after
// the copy (<copy> is the full path of the .exe):
//   <copy>.cmdline    written: the command line exactly as received (UTF-8)
//   <copy>.args       written: the arguments as the C runtime splits that
//                     line, each followed by a NUL (UTF-8); appended to, so
//                     every run of the copy is kept, runs separated by "\n"
//   <copy>.processes  read (for wmic): lines "<image name>=<executable path>";
//                     the answer to "process where name='<image name>' get
//                     executablepath" is given in wmic's layout
//   <copy>.stdout     read: bytes to write to standard output
//   <copy>.outlog     read: bytes to write to the file named by "/Out <file>"
//   <copy>.exit       read: the exit code (0 when absent)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(),
                              static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(),
                              static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      out.data(), n);
  return out;
}

std::wstring SelfPath() {
  std::wstring buf(32768, L'\0');
  DWORD n =
      GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return buf;
}

bool ReadFile(const std::wstring& path, std::string* bytes) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

void WriteOut(const std::string& bytes) {
  fwrite(bytes.data(), 1, bytes.size(), stdout);
  fflush(stdout);
}

// wmic's answer to "process where name='<name>' get executablepath": the
// column heading and one line per process, each padded and ended with
// "\r\r\n" as wmic writes them into a pipe; with no such process only a
// notice on standard error.
void AnswerProcessQuery(const std::vector<std::string>& args,
                        const std::string& table) {
  std::string name;
  if (args.size() == 5 && args[0] == "process" && args[1] == "where" &&
      args[3] == "get" && args[4] == "executablepath" &&
      args[2].rfind("name='", 0) == 0 && args[2].back() == '\'')
    name = args[2].substr(6, args[2].size() - 7);
  std::vector<std::string> paths;
  size_t start = 0;
  while (start < table.size()) {
    size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    std::string line = table.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    if (!name.empty() && eq != std::string::npos &&
        CompareStringOrdinal(Wide(line.substr(0, eq)).c_str(), -1,
                             Wide(name).c_str(), -1, TRUE) == CSTR_EQUAL)
      paths.push_back(line.substr(eq + 1));
    start = end + 1;
  }
  if (paths.empty()) {
    fputs("No Instance(s) Available.\r\n", stderr);
    return;
  }
  std::string out = "ExecutablePath" + std::string(40, ' ') + "\r\r\n";
  for (const std::string& p : paths) out += p + "  \r\r\n";
  WriteOut(out + "\r\r\n");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Output goes out byte for byte, without text mode's CR LF for LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  const std::wstring self = SelfPath();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(Utf8(argv[i]));

  {
    std::ofstream line(std::filesystem::path(self + L".cmdline"),
                       std::ios::binary);
    line << Utf8(GetCommandLineW());
    std::ofstream record(std::filesystem::path(self + L".args"),
                         std::ios::binary | std::ios::app);
    for (const std::string& arg : args) record << arg << '\0';
    record << '\n';
  }

  std::string bytes;
  if (ReadFile(self + L".processes", &bytes)) AnswerProcessQuery(args, bytes);
  if (ReadFile(self + L".outlog", &bytes)) {
    for (const std::string& arg : args) {
      if (arg.rfind("/Out ", 0) == 0) {
        std::ofstream log(std::filesystem::path(Wide(arg.substr(5))),
                          std::ios::binary);
        log << bytes;
      }
    }
  }
  if (ReadFile(self + L".stdout", &bytes)) WriteOut(bytes);
  return ReadFile(self + L".exit", &bytes) ? _wtoi(Wide(bytes).c_str()) : 0;
}
