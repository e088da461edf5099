// A stand-in for the outside tools that tarvik drives (1cv8.exe, rac.exe,
// wmic) in tests. A test copies it under the tool's name and sets what the
// copy does with files beside it, named after the copy:
//   <copy>.args    written: every argument received, each followed by a NUL
//   <copy>.stdout  bytes written to standard output
//   <copy>.stderr  bytes written to standard error, after standard output
//   <copy>.outlog  bytes written to the file that a "/Out <file>" argument
//                  names, as the 1C client writes its log there
//   <copy>.exit    the exit code (0 when absent)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path, bool* found = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (found) *found = static_cast<bool>(in);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

fs::path WithSuffix(const fs::path& self, const char* suffix) {
  fs::path p = self;
  p += suffix;
  return p;
}

fs::path PathFromUtf8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

#ifdef _WIN32
std::string Narrow(const wchar_t* text) {
  int n =
      WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1)
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

fs::path SelfPath() {
  std::wstring buf(32768, L'\0');
  DWORD n =
      GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return fs::path(buf);
}

// The arguments as the C runtime splits the command line, in UTF-8.
std::vector<std::string> Arguments(int, char**) {
  int n = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> args;
  for (int i = 1; i < n; ++i) args.push_back(Narrow(wargv[i]));
  LocalFree(wargv);
  return args;
}
#else
fs::path SelfPath() { return fs::read_symlink("/proc/self/exe"); }

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const fs::path self = SelfPath();
  const std::vector<std::string> args = Arguments(argc, argv);

  std::ofstream record(WithSuffix(self, ".args"), std::ios::binary);
  for (const std::string& arg : args) record << arg << '\0';
  record.close();

  bool have_log = false;
  const std::string log = ReadFile(WithSuffix(self, ".outlog"), &have_log);
  for (const std::string& arg : args) {
    if (have_log && arg.rfind("/Out ", 0) == 0) {
      std::ofstream out(PathFromUtf8(arg.substr(5)), std::ios::binary);
      out << log;
    }
  }

#ifdef _WIN32
  // The bytes as given: text mode would turn each "\n" into "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const std::string out = ReadFile(WithSuffix(self, ".stdout"));
  fwrite(out.data(), 1, out.size(), stdout);
  fflush(stdout);
  const std::string err = ReadFile(WithSuffix(self, ".stderr"));
  fwrite(err.data(), 1, err.size(), stderr);
  fflush(stderr);

  bool have_exit = false;
  const std::string code = ReadFile(WithSuffix(self, ".exit"), &have_exit);
  return have_exit ? std::atoi(code.c_str()) : 0;
}
