#include "base/path_rules.h"

#include <vector>

namespace base {

namespace {

bool IsSeparator(char c, bool windows) {
  return c == '/' || (windows && c == '\\');
}

char Separator(bool windows) { return windows ? '\\' : '/'; }

// "C:" for drive paths, "\\host\share" for UNC paths, else empty.
size_t VolumeNameLength(std::string_view path, bool windows) {
  if (!windows) return 0;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') ||
       (path[0] >= 'A' && path[0] <= 'Z')))
    return 2;
  if (path.size() >= 5 && IsSeparator(path[0], true) &&
      IsSeparator(path[1], true) && !IsSeparator(path[2], true) &&
      path[2] != '.') {
    // \\host\share: the host ends at the next separator, the share at the one
    // after it.
    size_t n = 3;
    while (n < path.size() && !IsSeparator(path[n], true)) ++n;
    if (n >= path.size()) return 0;
    ++n;
    if (n >= path.size() || IsSeparator(path[n], true)) return 0;
    while (n < path.size() && !IsSeparator(path[n], true)) ++n;
    return n;
  }
  return 0;
}

std::string ToNative(std::string_view path, bool windows) {
  std::string out(path);
  if (windows)
    for (char& c : out)
      if (c == '/') c = '\\';
  return out;
}

}  // namespace

std::string CleanPath(std::string_view path, bool windows) {
  size_t vol_len = VolumeNameLength(path, windows);
  std::string vol = ToNative(path.substr(0, vol_len), windows);
  std::string_view rest = path.substr(vol_len);
  if (rest.empty()) {
    if (vol_len > 2) return vol;  // UNC share
    return vol + ".";
  }
  bool rooted = IsSeparator(rest[0], windows);
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSeparator(rest[i], windows)) ++i;
    size_t start = i;
    while (i < rest.size() && !IsSeparator(rest[i], windows)) ++i;
    std::string_view elem = rest.substr(start, i - start);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(elem);
      }
      continue;
    }
    out.push_back(elem);
  }
  std::string result = vol;
  if (rooted) result.push_back(Separator(windows));
  for (size_t k = 0; k < out.size(); ++k) {
    if (k) result.push_back(Separator(windows));
    result.append(out[k]);
  }
  if (out.empty() && !rooted) result += ".";
  return result;
}

std::string BaseName(std::string_view path, bool windows) {
  if (path.empty()) return ".";
  while (!path.empty() && IsSeparator(path.back(), windows))
    path.remove_suffix(1);
  path.remove_prefix(VolumeNameLength(path, windows));
  size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1], windows)) --i;
  path.remove_prefix(i);
  if (path.empty()) return std::string(1, Separator(windows));
  return std::string(path);
}

std::string DirName(std::string_view path, bool windows) {
  size_t vol_len = VolumeNameLength(path, windows);
  size_t i = path.size();
  while (i > vol_len && !IsSeparator(path[i - 1], windows)) --i;
  std::string dir = CleanPath(path.substr(vol_len, i - vol_len), windows);
  std::string vol = ToNative(path.substr(0, vol_len), windows);
  if (dir == "." && vol_len > 2) return vol;
  return vol + dir;
}

}  // namespace base
