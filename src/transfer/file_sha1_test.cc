#include "transfer/file_sha1.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/platform.h"
#include "support/scratch_folder.h"

namespace transfer {
namespace {

namespace fs = std::filesystem;

class FileSha1Test : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = platform::PathToUtf8(dir_) + platform::kPathSeparator + "копия.bak";
  }

  void Write(const std::string& bytes) {
    std::ofstream(platform::PathFromUtf8(path_), std::ios::binary) << bytes;
  }

  scratch::Folder scratch_{"sha1"};
  fs::path dir_ = scratch_.path();
  std::string path_;
};

TEST_F(FileSha1Test, HashesJustTheStretch) {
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
    base::Error err = RangeSha1(path_, c.offset, c.length, nullptr, &hex);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(hex, c.sha1) << c.offset << "+" << c.length;
  }
}

TEST_F(FileSha1Test, AStretchPastTheEndOrAMissingFileFails) {
  Write("abc");
  std::string hex = "untouched";
  EXPECT_TRUE(RangeSha1(path_, 1, 3, nullptr, &hex));
  EXPECT_TRUE(RangeSha1(path_, 4, 1, nullptr, &hex));
  EXPECT_TRUE(RangeSha1(path_, -1, 1, nullptr, &hex));
  base::Error missing = RangeSha1(path_ + ".нет", 0, 1, nullptr, &hex);
  EXPECT_TRUE(missing);
  EXPECT_NE(missing.Message().find("копия.bak.нет"), std::string::npos)
      << missing.Message();
  EXPECT_EQ(hex, "untouched");
}

// A stretch confirmed at the start of the file feeds the whole file's
// SHA-1 on the way: the file is read once for both.
TEST_F(FileSha1Test, AStretchAtTheStartFeedsTheWholeFilesHash) {
  const std::string bytes = "abc" + std::string(300000, 'q');
  Write(bytes);
  RunningSha1 whole;
  std::string part;
  ASSERT_FALSE(RangeSha1(path_, 0, 3, nullptr, &part, &whole));
  EXPECT_EQ(part, "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(whole.Hashed(), 3);
  // A stretch that does not go on from what was hashed feeds nothing.
  ASSERT_FALSE(RangeSha1(path_, 10, 5, nullptr, &part, &whole));
  EXPECT_EQ(whole.Hashed(), 3);
  std::ifstream file(platform::PathFromUtf8(path_), std::ios::binary);
  ASSERT_FALSE(whole.FeedFrom(&file, path_, int64_t(bytes.size()), nullptr));
  std::string all;
  ASSERT_FALSE(FileSha1(path_, nullptr, &all));
  EXPECT_EQ(whole.HexDigest(), all);
}

// Hashing a large backup is stopped at once, not when the file is read.
TEST_F(FileSha1Test, EveryReadingEndsOnceStopped) {
  Write(std::string(600000, 'z'));
  base::StopSignal stop;
  stop.Stop();
  std::string hex;
  RunningSha1 whole;
  std::ifstream file(platform::PathFromUtf8(path_), std::ios::binary);
  for (base::Error err :
       {FileSha1(path_, &stop, &hex), RangeSha1(path_, 0, 600000, &stop, &hex),
        whole.FeedFrom(&file, path_, 600000, &stop)}) {
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), StoppedReadingText(path_));
  }
  EXPECT_EQ(whole.Hashed(), 0);
}

}  // namespace
}  // namespace transfer
