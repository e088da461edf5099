// Path rules that do not depend on the machine tarvik runs on: Windows paths
// (both separators, drive letters, UNC shares) or POSIX paths ("/" only),
// chosen by the caller. Paths read from a Windows tool's output follow the
// Windows rules wherever tarvik runs; local paths follow the platform's.
#ifndef TARVIK_BASE_PATH_RULES_H_
#define TARVIK_BASE_PATH_RULES_H_

#include <string>
#include <string_view>

namespace base {

// The shortest equivalent path: repeated separators folded, "." and ".."
// elements resolved, no trailing separator; "" gives ".". Under Windows
// rules the result uses "\".
std::string CleanPath(std::string_view path, bool windows);

// The last element: trailing separators dropped, a drive prefix dropped;
// "" gives "." and a path of separators only gives one separator.
std::string BaseName(std::string_view path, bool windows);

// Everything before the last element, cleaned.
std::string DirName(std::string_view path, bool windows);

}  // namespace base

#endif  // TARVIK_BASE_PATH_RULES_H_
