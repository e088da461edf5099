#include "base/path_rules.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(PathRules, WindowsRules) {
  EXPECT_EQ(CleanPath("D:/backup//db/./sub/../x.bak", true),
            "D:\\backup\\db\\x.bak");
  EXPECT_EQ(CleanPath("", true), ".");
  EXPECT_EQ(BaseName("C:\\backup\\base", true), "base");
  EXPECT_EQ(BaseName("dir.old\\file", true), "file");
  EXPECT_EQ(BaseName("folder.d\\", true), "folder.d");
  EXPECT_EQ(BaseName("C:\\", true), "\\");
  EXPECT_EQ(BaseName("", true), ".");
  EXPECT_EQ(
      DirName("C:\\Program Files\\1cv8\\8.3.20.2180\\bin\\rmngr.exe", true),
      "C:\\Program Files\\1cv8\\8.3.20.2180\\bin");
  EXPECT_EQ(DirName("C:\\Apache24\\bin", true), "C:\\Apache24");
  EXPECT_EQ(DirName("\\\\host\\share\\file", true), "\\\\host\\share\\");
}

TEST(PathRules, PosixRules) {
  EXPECT_EQ(CleanPath("/backup//db/./a/../x.bak", false), "/backup/db/x.bak");
  EXPECT_EQ(BaseName("dir.old\\file", false), "dir.old\\file");
  EXPECT_EQ(BaseName("/srv/backup/", false), "backup");
  EXPECT_EQ(DirName("/srv/backup/db1.bak", false), "/srv/backup");
}

}  // namespace
}  // namespace base
