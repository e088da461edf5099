// Test helpers around the tool stand-in (standin.cc): put a copy of it where
// a test wants a tool, say what the copy does, read what it received; and a
// scratch folder that holds the logs of the test.
#ifndef TARVIK_TESTS_SUPPORT_STANDIN_H_
#define TARVIK_TESTS_SUPPORT_STANDIN_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "logger/logger.h"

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
  fs::copy_file(TARVIK_TOOL_STANDIN, tool,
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
  const std::string all = ReadFile(WithSuffix(tool, ".args"));
  std::vector<std::string> args;
  for (size_t at = 0; at < all.size(); ++at) {  // a run; ++at skips its "\n"
    args.clear();
    for (size_t end;
         all[at] != '\n' && (end = all.find('\0', at)) != std::string::npos;
         at = end + 1)
      args.push_back(all.substr(at, end - at));
  }
  return args;
}

// A fresh folder for the test's lifetime, in the working folder (ctest runs
// the tests in the build tree), with the logger writing to its "logs". It is
// named after the test alone: a death test's child process, which may run
// the test again from the start, finds the same folder.
class ScratchFolder {
 public:
  ScratchFolder() {
    const testing::TestInfo* info =
        testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::absolute("scratch-" + std::string(info->test_suite_name()) +
                         "-" + info->name());
    std::error_code ec;
    fs::remove_all(path_, ec);
    fs::create_directories(path_);
    logger::FolderClaim claim;  // for no run of its own
    EXPECT_FALSE(logger::ClaimLogFolder(&claim, (path_ / "logs").string()));
    EXPECT_FALSE(logger::InitLogFiles(claim));
  }
  ~ScratchFolder() {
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
};

}  // namespace standin

#endif  // TARVIK_TESTS_SUPPORT_STANDIN_H_
