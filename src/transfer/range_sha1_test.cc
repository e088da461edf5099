#include "transfer/range_sha1.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/platform.h"

namespace transfer {
namespace {

namespace fs = std::filesystem;

class RangeSha1Test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tarvik-range-" + std::to_string(std::random_device()()));
    fs::create_directories(dir_);
    path_ = platform::PathToUtf8(dir_) + platform::kPathSeparator + "копия.bak";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& bytes) {
    std::ofstream(platform::PathFromUtf8(path_), std::ios::binary) << bytes;
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(RangeSha1Test, HashesJustTheStretch) {
  // Past one piece of the reader, so that a stretch is read in several.
  const std::string million(1000000, 'a');
  Write("xx" + std::string("abc") + million + "yy");
  struct {
    int64_t offset;
    int64_t length;
    const char* sha1;
  } cases[] = {
      {2, 3, "a9993e364706816aba3e25717850c26c9cd0d89d"},        // "abc"
      {5, 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},  // a million a
      {7, 0, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},        // nothing
      {1000005, 2,
       "b2a801fc1f6cdddb5df949c5126817cb5c8562ce"},  // "yy", the end
  };
  for (const auto& c : cases) {
    std::string hex;
    base::Error err = RangeSha1(path_, c.offset, c.length, &hex);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(hex, c.sha1) << c.offset << "+" << c.length;
  }
}

TEST_F(RangeSha1Test, AStretchPastTheEndOrAMissingFileFails) {
  Write("abc");
  std::string hex = "untouched";
  EXPECT_TRUE(RangeSha1(path_, 1, 3, &hex));
  EXPECT_TRUE(RangeSha1(path_, 4, 1, &hex));
  EXPECT_TRUE(RangeSha1(path_, -1, 1, &hex));
  base::Error missing = RangeSha1(path_ + ".нет", 0, 1, &hex);
  EXPECT_TRUE(missing);
  EXPECT_NE(missing.Message().find("копия.bak.нет"), std::string::npos)
      << missing.Message();
  EXPECT_EQ(hex, "untouched");
}

}  // namespace
}  // namespace transfer
