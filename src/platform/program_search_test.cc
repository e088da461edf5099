#include "platform/program_search.h"

#include <gtest/gtest.h>

#include <set>

namespace platform {
namespace {

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Files on a Windows disk: names match whatever their letter case.
class FakeDisk : public FileProbe {
 public:
  explicit FakeDisk(const std::set<std::string>& files) {
    for (const std::string& f : files) files_.insert(Lower(f));
  }
  bool IsFile(const std::string& path) const override {
    return files_.count(Lower(path)) > 0;
  }

 private:
  std::set<std::string> files_;
};

const std::vector<std::string> kExtensions = {".COM", ".EXE", ".BAT", ".CMD"};
const std::vector<std::string> kFolders = {
    "C:\\tarvik", "C:\\Windows\\system32", "C:\\Windows", "D:\\tools\\"};

TEST(FindProgram, FolderByFolderWithExecutableExtensionsOnly) {
  struct Case {
    const char* name;
    std::set<std::string> files;
    const char* found;
  } cases[] = {
      {"net",
       {"C:\\Windows\\system32\\net.exe"},
       "C:\\Windows\\system32\\net.EXE"},
      // A file without an executable extension is never run, wherever it is.
      {"net",
       {"C:\\tarvik\\net", "C:\\Windows\\system32\\net.exe"},
       "C:\\Windows\\system32\\net.EXE"},
      {"iisreset", {"C:\\tarvik\\iisreset"}, ""},
      // An earlier folder wins over a preferred extension in a later one.
      {"wmic",
       {"D:\\tools\\wmic.com", "C:\\Windows\\system32\\wmic.exe"},
       "C:\\Windows\\system32\\wmic.EXE"},
      // Within one folder the extensions' order decides.
      {"tool",
       {"D:\\tools\\tool.cmd", "D:\\tools\\tool.COM", "D:\\tools\\tool.EXE"},
       "D:\\tools\\tool.COM"},
      // The program's own folder comes first, as Windows has it.
      {"net",
       {"C:\\tarvik\\net.exe", "C:\\Windows\\system32\\net.exe"},
       "C:\\tarvik\\net.EXE"},
      // A name with an executable extension is taken as it stands.
      {"wmic.exe",
       {"C:\\Windows\\system32\\wmic.exe", "C:\\tarvik\\wmic.exe.com"},
       "C:\\Windows\\system32\\wmic.exe"},
      {"run.Bat", {"D:\\tools\\run.Bat"}, "D:\\tools\\run.Bat"},
      {"notes.txt", {"C:\\tarvik\\notes.txt"}, ""},
  };
  // The path found is spelled as it was looked for.
  for (const Case& c : cases) {
    EXPECT_EQ(FindProgram(c.name, kFolders, kExtensions, FakeDisk(c.files)),
              c.found)
        << c.name;
  }
}

TEST(SplitSearchList, DropsQuotesBlanksAndEmptyItems) {
  EXPECT_EQ(SplitSearchList(".COM;.EXE;;.BAT; "),
            (std::vector<std::string>{".COM", ".EXE", ".BAT"}));
  EXPECT_EQ(
      SplitSearchList("C:\\a;\"C:\\Program Files\\b\"; D:\\c ;"),
      (std::vector<std::string>{"C:\\a", "C:\\Program Files\\b", "D:\\c"}));
  EXPECT_EQ(SplitSearchList(""), std::vector<std::string>{});
}

}  // namespace
}  // namespace platform
