#include "transfer/download_target.h"

#include <filesystem>
#include <system_error>

#include "base/text.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace transfer {

base::Error FollowLinks(const std::string& path, std::string* real) {
  fs::path p = platform::PathFromUtf8(path);
  for (int hops = 0;; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(p, ec)) break;
    if (hops == 40)
      return base::Error(base::OsErrorText("open", path, "too many links"));
    fs::path target = fs::read_symlink(p, ec);
    if (ec) return base::Error(base::OsErrorText("open", path, ec.message()));
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  *real = platform::PathToUtf8(p);
  return base::Error();
}

base::Error CheckFreeSpace(const std::string& path, int64_t size) {
  if (size <= 0) return base::Error();
  fs::path folder = platform::PathFromUtf8(path).parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  fs::space_info space = fs::space(folder, ec);
  if (ec || space.available >= static_cast<uintmax_t>(size))
    return base::Error();
  return base::Error("Недостаточно места на диске для файла " + path +
                     ": нужно " + std::to_string(size) + " байт, свободно " +
                     std::to_string(space.available) + " байт");
}

}  // namespace transfer
