// Where Windows finds a program named without a folder ("net", "wmic",
// "iisreset"). The rules live here, apart from the system calls, so that they
// can be tested anywhere with folders of the test's own.
#ifndef TARVIK_PLATFORM_PROGRAM_SEARCH_H_
#define TARVIK_PLATFORM_PROGRAM_SEARCH_H_

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Answers whether a path names an existing file (not a folder).
class FileProbe {
 public:
  virtual ~FileProbe() = default;
  virtual bool IsFile(const std::string& path) const = 0;
};

// The items of a ";"-separated list such as PATH or PATHEXT: blanks around
// an item and the double quotes around a folder are dropped, empty items
// left out.
std::vector<std::string> SplitSearchList(std::string_view list);

// The first file that runs as |name|, looking folder by folder and, in each
// folder, at |name| with each of the executable |extensions| (".COM",
// ".EXE", ... in their order) added. A name that already ends in one of the
// extensions (letter case ignored) is looked for as it stands. Never a file
// named |name| without an executable extension: a file "net" lying in a
// folder must not stand in for net.exe. Empty when nothing is found.
std::string FindProgram(std::string_view name,
                        const std::vector<std::string>& folders,
                        const std::vector<std::string>& extensions,
                        const FileProbe& probe);

}  // namespace platform

#endif  // TARVIK_PLATFORM_PROGRAM_SEARCH_H_
