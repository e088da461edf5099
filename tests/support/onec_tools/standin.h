// Test helpers around the tool stand-in (standin.cc): put a copy of it where
// a test wants a tool, say what the copy does, read what it received; and a
// scratch working folder with the logs folder the logger writes to.
#ifndef TARVIK_TESTS_SUPPORT_ONEC_TOOLS_STANDIN_H_
#define TARVIK_TESTS_SUPPORT_ONEC_TOOLS_STANDIN_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace standin {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline fs::path WithSuffix(const fs::path& tool, const char* suffix) {
  fs::path p = tool;
  p += suffix;
  return p;
}

// Copies the stand-in to |tool|, creating the folders on the way.
inline void Install(const fs::path& tool) {
  fs::create_directories(tool.parent_path());
  fs::copy_file(TARVIK_ONEC_STANDIN, tool,
                fs::copy_options::overwrite_existing);
}

// What the copy at |tool| prints and how it ends.
inline void SetResult(const fs::path& tool, const std::string& out,
                      const std::string& err = "", int exit_code = 0) {
  WriteFile(WithSuffix(tool, ".stdout"), out);
  WriteFile(WithSuffix(tool, ".stderr"), err);
  WriteFile(WithSuffix(tool, ".exit"), std::to_string(exit_code));
}

// The log the copy at |tool| writes to the file named by "/Out <file>".
inline void SetOutLog(const fs::path& tool, const std::string& bytes) {
  WriteFile(WithSuffix(tool, ".outlog"), bytes);
}

inline bool Ran(const fs::path& tool) {
  return fs::exists(WithSuffix(tool, ".args"));
}

// The arguments the copy at |tool| received on its last run.
inline std::vector<std::string> Arguments(const fs::path& tool) {
  std::string all = ReadFile(WithSuffix(tool, ".args"));
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t end; (end = all.find('\0', start)) != std::string::npos;
       start = end + 1)
    args.push_back(all.substr(start, end - start));
  return args;
}

// A fresh folder that is the working folder for the test's lifetime, with
// the logs folder in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    const testing::TestInfo* info =
        testing::UnitTest::GetInstance()->current_test_info();
    // Named after the test and the build, so that a death test's child
    // process, which may run the test again from the start, works in the
    // same folder, and two builds tested at once do not meet.
    const size_t build = std::hash<std::string>{}(TARVIK_ONEC_STANDIN);
    path_ = fs::temp_directory_path() /
            ("tarvik-" + std::string(info->test_suite_name()) + "-" +
             info->name() + "-" + std::to_string(build % 1000000));
    std::error_code ec;
    fs::remove_all(path_, ec);
    fs::create_directories(path_ / "logs");
    previous_ = fs::current_path();
    fs::current_path(path_);
  }
  ~ScratchFolder() {
    fs::current_path(previous_);
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const fs::path& path() const { return path_; }
  std::string OutputLog() const { return ReadFile(path_ / "logs/output.log"); }
  std::string ErrorLog() const { return ReadFile(path_ / "logs/error.log"); }

 private:
  fs::path path_;
  fs::path previous_;
};

}  // namespace standin

#endif  // TARVIK_TESTS_SUPPORT_ONEC_TOOLS_STANDIN_H_
