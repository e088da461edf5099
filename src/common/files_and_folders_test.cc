#include "common/files_and_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/path_rules.h"
#include "platform/platform.h"
#include "support/scratch_folder.h"

namespace fs = std::filesystem;

namespace common {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  // Creates |rel| with |content|, stamped |seconds| after 1970.
  std::string Make(const std::string& rel, int64_t seconds,
                   const std::string& content = "x") {
    fs::path p = root_ / fs::path(rel).make_preferred();
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    auto stamp = fs::file_time_type::clock::from_sys(
        std::chrono::sys_seconds(std::chrono::seconds(seconds)));
    fs::last_write_time(p, stamp);
    return p.string();
  }
  std::string Root() const { return root_.string(); }

  scratch::Folder scratch_{"walk"};
  fs::path root_ = scratch_.path();
};

TEST_F(FilesTest, LatestFileIsTheNewestAnywhereInTheTreeWithItsFacts) {
  Make("old.bak", 1000);
  std::string newest = Make("sub/deeper/new.bak", 3000, "12345");
  Make("z.bak", 2000);
  FileFacts latest;
  ASSERT_FALSE(GetLatestFile(Root(), &latest));
  EXPECT_EQ(latest.path, newest);
  EXPECT_TRUE(latest.regular);
  EXPECT_EQ(latest.size, 5);
  EXPECT_EQ(latest.mtime, 3000);
}

TEST_F(FilesTest, LatestFileTieKeepsFirstInWalkOrder) {
  std::string in_a = Make("a/file.bak", 5000);
  Make("b.bak", 5000);
  FileFacts latest;
  ASSERT_FALSE(GetLatestFile(Root(), &latest));
  EXPECT_EQ(latest.path, in_a);
}

TEST_F(FilesTest, LatestFileEdgeCases) {
  FileFacts latest;
  latest.path = "stale";
  fs::create_directories(root_ / "empty" / "sub");
  ASSERT_FALSE(GetLatestFile((root_ / "empty").string(), &latest));
  EXPECT_EQ(latest.path, "");
  EXPECT_FALSE(latest.regular);

  Make("epoch/first-second.bak", 0);
  ASSERT_FALSE(GetLatestFile((root_ / "epoch").string(), &latest));
  EXPECT_EQ(latest.path, "");

  std::string file = Make("single.bak", 4000);
  ASSERT_FALSE(GetLatestFile(file, &latest));
  EXPECT_EQ(latest.path, file);
  EXPECT_EQ(latest.mtime, 4000);

  // Repeated separators and "." are cleaned in the result.
  ASSERT_FALSE(GetLatestFile(Root() + "//./", &latest));
  EXPECT_EQ(latest.path, file);

  base::Error err = GetLatestFile(Root() + "/missing", &latest);
  EXPECT_TRUE(err);
  EXPECT_EQ(latest.path, "");
  EXPECT_NE(err.Message().find("missing"), std::string::npos);
}

TEST_F(FilesTest, LatestFileThatIsALinkHasTheFactsOfWhatItNames) {
  if (platform::kIsWindows) GTEST_SKIP() << "links need rights on Windows";
  std::string target = Make("target/data.bak", 1000, "123");
  fs::create_directories(root_ / "folder");
  fs::create_symlink(target, root_ / "folder" / "link.bak");
  FileFacts latest;
  ASSERT_FALSE(GetLatestFile((root_ / "folder").string(), &latest));
  EXPECT_EQ(latest.path, (root_ / "folder" / "link.bak").string());
  EXPECT_TRUE(latest.regular);
  EXPECT_EQ(latest.size, 3);
  EXPECT_EQ(latest.mtime, 1000);
}

TEST_F(FilesTest, PathExistTrimsAndOnlyNotFoundIsAnError) {
  Make("here.txt", 100);
  base::Error err;
  EXPECT_TRUE(PathExist("  " + Root() + "/here.txt \n", &err));
  EXPECT_FALSE(err);
  EXPECT_FALSE(PathExist(Root() + "/nothere.txt", &err));
  EXPECT_TRUE(err);
  EXPECT_FALSE(PathExist("   ", &err));
  EXPECT_TRUE(err);

  // A file where a folder should be is there, only not usable as given: its
  // reader tells why. Only a path that leads to nothing is missing.
  for (const std::string& path :
       {Root() + "/here.txt/", Root() + "/here.txt/sub"}) {
    EXPECT_TRUE(PathExist(path, &err)) << path;
    EXPECT_FALSE(err);
  }
  EXPECT_FALSE(PathExist(Root() + "/nothere/", &err));
  EXPECT_TRUE(err);
  EXPECT_FALSE(PathExist(Root() + "/nothere/sub", &err));
  EXPECT_TRUE(err);
}

TEST_F(FilesTest, FileContentOfAFolderIsAReadError) {
  std::string content = "stale";
  base::Error err = GetFileContent(Root(), &content);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find(Root()), std::string::npos) << err.Message();
  EXPECT_EQ(content, "");
}

TEST_F(FilesTest, FileContentIsTrimmedAndSizeIsExact) {
  std::string path = Make("content.txt", 100, "\n  word  \n");
  std::string content;
  ASSERT_FALSE(GetFileContent(path, &content));
  EXPECT_EQ(content, "word");
  int64_t size = -1;
  ASSERT_FALSE(GetFileSize(path, &size));
  EXPECT_EQ(size, 10);
  EXPECT_TRUE(GetFileSize(Root() + "/nothere", &size));
  EXPECT_EQ(size, 0);
}

TEST(FileNameWithoutExt, CutsTheLastExtensionOfTheLastElement) {
  EXPECT_EQ(FileNameWithoutExt("archive.tar.gz"), "archive.tar");
  EXPECT_EQ(FileNameWithoutExt(".bak"), ".");
  EXPECT_EQ(FileNameWithoutExt("name."), "name");
  EXPECT_EQ(FileNameWithoutExt("/srv/backup/base.bak"), "base");
  if (platform::kIsWindows) {
    EXPECT_EQ(FileNameWithoutExt("C:\\backup\\base.bak"), "base");
    EXPECT_EQ(FileNameWithoutExt("dir.old\\file"), "file");
    EXPECT_EQ(FileNameWithoutExt("folder.d\\"), "folder.d");
  }
}

TEST_F(FilesTest, FindAfterStringReturnsRestOfFirstMatchingLine) {
  std::string long_line(100000, 'x');
  std::string path = Make("httpd.conf", 100,
                          "# DocumentRoot \"C:/commented\"\n" + long_line +
                              "\r\n    DocumentRoot \"C:/Apache24/htdocs\"\r\n"
                              "DocumentRoot \"C:/second\"\n");
  auto find = [](const std::string& file, const std::string& search) {
    std::string rest = "unset";
    EXPECT_FALSE(FindAfterStringInTextFile(file, search, "[Test]", &rest));
    return rest;
  };
  EXPECT_EQ(find(path, "DocumentRoot"), " \"C:/Apache24/htdocs\"");
  EXPECT_EQ(find(path, "Listen"), "");
  EXPECT_EQ(find(Make("first.txt", 100, "  first line  \nsecond\n"), ""),
            "first line");
  EXPECT_EQ(find(Make("empty.txt", 100, ""), ""), "");
}

TEST_F(FilesTest, FindAfterStringInAMissingFileIsAFinalError) {
  std::string rest;
  base::Error err = FindAfterStringInTextFile(Root() + "/missing.conf",
                                              "DocumentRoot", "[Test]", &rest);
  EXPECT_TRUE(err.IsFinal());
  EXPECT_EQ(err.Prefix(), "[Test]");
  EXPECT_EQ(err.Message().rfind("Ошибка открытия файла: open ", 0), 0u)
      << err.Message();
}

}  // namespace
}  // namespace common
