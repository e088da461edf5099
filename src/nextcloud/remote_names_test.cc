#include "nextcloud/remote_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace nextcloud {
namespace {

// A local path in the platform's own form.
std::string Local(std::string path) {
  for (char& c : path)
    if (c == '/') c = platform::kPathSeparator;
  return path;
}

TEST(FileExtension, FromTheLastDotOfTheLastElement) {
  EXPECT_EQ(FileExtension("D:\\backup\\db1\\db1_2024.bak"), ".bak");
  EXPECT_EQ(FileExtension("/b/archive.tar.gz"), ".gz");
  EXPECT_EQ(FileExtension("/b/dir.old/file"), "");
  EXPECT_EQ(FileExtension("C:\\dir.old\\file"), "");
  EXPECT_EQ(FileExtension("name."), ".");
  EXPECT_EQ(FileExtension("db1"), "");
}

TEST(RemoteFileName, FromFileOrFolderWithPostfixAndExtension) {
  const std::string file = Local("/backup/db1/db1_2024_01_01.bak");
  struct Case {
    NameFrom from;
    std::string postfix, name;
  };
  const std::vector<Case> cases = {
      {NameFrom::kFile, "latest", "db1_2024_01_01_latest.bak"},
      {NameFrom::kFolder, "latest", "db1_latest.bak"},
      {NameFrom::kFolder, "", "db1.bak"},
      {NameFrom::kNothing, "latest", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RemoteFileName(file, c.from, c.postfix), c.name);
  EXPECT_EQ(RemoteFileName(Local("/b/db1"), NameFrom::kFile, "latest"),
            "db1_latest");
}

TEST(RemoteUrl, ShownAsBuiltSentEncoded) {
  RemoteUrl url =
      RemoteUrl::At("https://cloud.example.com/nc/remote.php/dav/files")
          .Child("user@corp")
          .Child("KTUL")
          .Child("База 1#2%?")
          .Child("");
  EXPECT_EQ(url.shown,
            "https://cloud.example.com/nc/remote.php/dav/files/user@corp/KTUL/"
            "База 1#2%?/");
  EXPECT_EQ(
      url.wire,
      "https://cloud.example.com/nc/remote.php/dav/files/user%40corp/KTUL/"
      "%D0%91%D0%B0%D0%B7%D0%B0%201%232%25%3F/");
  EXPECT_EQ(url.link,
            "https://cloud.example.com/nc/remote.php/dav/files/user@corp/KTUL/"
            "База%201%232%25%3F/");
}

TEST(RemoteUrl, ShownWithoutThePassword) {
  RemoteUrl url =
      RemoteUrl::At("https://u:pw@cloud.example.com/dav").Child("KTUL");
  EXPECT_EQ(url.shown, "https://u:***@cloud.example.com/dav/KTUL");
  EXPECT_EQ(url.wire, "https://u:pw@cloud.example.com/dav/KTUL");
}

TEST(LinkSegment, EscapesOnlyWhatAUrlCannotCarry) {
  EXPECT_EQ(LinkSegment("Копии 50%"), "Копии%2050%25");
  EXPECT_EQ(LinkSegment("x?y#z"), "x%3Fy%23z");
  EXPECT_EQ(LinkSegment("a\tb\"c<d>[e]{f}|g^h`i\\j"),
            "a%09b%22c%3Cd%3E%5Be%5D%7Bf%7D%7Cg%5Eh%60i%5Cj");
  EXPECT_EQ(LinkSegment("db_latest-1.2~(x)+y&z=w;v'u!t$s*r,q@p:o"),
            "db_latest-1.2~(x)+y&z=w;v'u!t$s*r,q@p:o");
  EXPECT_EQ(LinkSegment(""), "");
}

}  // namespace
}  // namespace nextcloud
