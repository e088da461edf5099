// A stand-in for the outside programs that tarvik drives (1cv8.exe, rac.exe,
// wmic, webinst.exe, httpd.exe, iisreset.exe, ...), for the unit tests and
// for the Windows end-to-end tests. A test copies it under the program's name
// and steers the copy through files beside it, named after the copy (<copy>
// is its full path):
//   <copy>.args       written: the arguments (on Windows as the C runtime
//                     splits the command line), each followed by a NUL, the
//                     run ended by "\n"; appended to, so every run is kept
//   <copy>.cmdline    written on Windows: the command line exactly as
//                     received
//   <copy>.processes  read (for wmic): lines "<image name>=<executable path>";
//                     the answer to "process where name='<image name>' get
//                     executablepath" is given in wmic's layout
//   <copy>.outlog     read: bytes to write to the file that a "/Out <file>"
//                     argument names, as the 1C client writes its log there
//   <copy>.stdout     read: bytes to write to standard output
//   <copy>.stderr     read: bytes to write to standard error, after standard
//                     output
//   <copy>.exit       read: the exit code (0 when absent)
// All text is UTF-8.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/text.h"

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#endif

namespace fs = std::filesystem;

namespace {

fs::path PathFromUtf8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

fs::path WithSuffix(const fs::path& self, const char* suffix) {
  fs::path p = self;
  p += suffix;
  return p;
}

bool ReadFile(const fs::path& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

void Write(FILE* stream, const std::string& bytes) {
  fwrite(bytes.data(), 1, bytes.size(), stream);
  fflush(stream);
}

// wmic's answer to "process where name='<name>' get executablepath": the
// column heading and one line per process, each padded and ended with
// "\r\r\n" as wmic writes them into a pipe; with no such process only a
// notice on standard error. Image names match whatever their case.
void AnswerProcessQuery(const std::vector<std::string>& args,
                        const std::string& table) {
  std::string name;
  if (args.size() == 5 && args[0] == "process" && args[1] == "where" &&
      args[3] == "get" && args[4] == "executablepath" &&
      args[2].starts_with("name='") && args[2].ends_with('\''))
    name = args[2].substr(6, args[2].size() - 7);
  std::vector<std::string> paths;
  for (std::string line : base::Split(table, "\n")) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    if (!name.empty() && eq != std::string::npos &&
        base::ToUpper(line.substr(0, eq)) == base::ToUpper(name))
      paths.push_back(line.substr(eq + 1));
  }
  if (paths.empty()) {
    Write(stderr, "No Instance(s) Available.\r\n");
    return;
  }
  std::string out = "ExecutablePath" + std::string(40, ' ') + "\r\r\n";
  for (const std::string& p : paths) out += p + "  \r\r\n";
  Write(stdout, out + "\r\r\n");
}

int Run(const fs::path& self, const std::vector<std::string>& args) {
  {
    std::ofstream record(WithSuffix(self, ".args"),
                         std::ios::binary | std::ios::app);
    for (const std::string& arg : args) record << arg << '\0';
    record << '\n';
  }
  std::string bytes;
  if (ReadFile(WithSuffix(self, ".processes"), &bytes))
    AnswerProcessQuery(args, bytes);
  if (ReadFile(WithSuffix(self, ".outlog"), &bytes)) {
    for (const std::string& arg : args) {
      if (!arg.starts_with("/Out ")) continue;
      std::ofstream log(PathFromUtf8(arg.substr(5)), std::ios::binary);
      log << bytes;
    }
  }
  if (ReadFile(WithSuffix(self, ".stdout"), &bytes)) Write(stdout, bytes);
  if (ReadFile(WithSuffix(self, ".stderr"), &bytes)) Write(stderr, bytes);
  return ReadFile(WithSuffix(self, ".exit"), &bytes) ? std::atoi(bytes.c_str())
                                                     : 0;
}

}  // namespace

#ifdef _WIN32
namespace {

std::string Utf8(const wchar_t* text) {
  const std::wstring wide(text);
  return base::Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // The bytes as given: text mode would turn each "\n" into "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(),
                                 static_cast<DWORD>(self.size())));
  {
    std::ofstream line(fs::path(self + L".cmdline"), std::ios::binary);
    line << Utf8(GetCommandLineW());
  }
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(Utf8(argv[i]));
  return Run(fs::path(self), args);
}
#else
int main(int argc, char** argv) {
  return Run(fs::read_symlink("/proc/self/exe"),
             std::vector<std::string>(argv + 1, argv + argc));
}
#endif
