#include "nextcloud/unchanged.h"

#include <gtest/gtest.h>

namespace nextcloud {
namespace {

const char kSha1[] = "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12";
// 2024-01-01 00:00:00 UTC.
const int64_t kMtime = 1704067200;
const char kDate[] = "Mon, 01 Jan 2024 00:00:00 GMT";

webdav::DavEntry Remote(int64_t length, const std::string& modified,
                        const std::string& checksums) {
  webdav::DavEntry e;
  e.path = "/remote.php/dav/files/u/db_latest.bak";
  e.length = length;
  e.last_modified = modified;
  e.checksums = checksums;
  return e;
}

TEST(UnchangedTest, DecidesFromSizeThenSha1ThenTime) {
  const std::string sha1 = std::string("SHA1:") + kSha1;
  struct {
    const char* name;
    webdav::DavEntry remote;
    ServerCopy want;
  } cases[] = {
      {"sha1 offered", Remote(100, kDate, sha1 + " MD5:abc"),
       ServerCopy::kCompareSha1},
      // The SHA1 decides even where the times differ: a backup written again
      // with the same bytes is not sent again.
      {"sha1 offered, other time",
       Remote(100, "Tue, 02 Jan 2024 00:00:00 GMT", sha1),
       ServerCopy::kCompareSha1},
      {"other size, sha1 offered", Remote(101, kDate, sha1),
       ServerCopy::kDiffers},
      {"no checksum, same time", Remote(100, kDate, ""), ServerCopy::kSame},
      {"no checksum, a second later",
       Remote(100, "Mon, 01 Jan 2024 00:00:01 GMT", ""), ServerCopy::kDiffers},
      {"only md5", Remote(100, kDate, "MD5:0cc175b9c0f1b6a831c399e269772661"),
       ServerCopy::kSame},
      {"no time", Remote(100, "", ""), ServerCopy::kDiffers},
      {"no size", Remote(-1, kDate, sha1), ServerCopy::kDiffers},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CompareWithServer(100, kMtime, &c.remote), c.want) << c.name;
}

TEST(UnchangedTest, NothingOrAFolderThereDiffers) {
  EXPECT_EQ(CompareWithServer(0, kMtime, nullptr), ServerCopy::kDiffers);
  webdav::DavEntry folder = Remote(-1, kDate, "");
  folder.collection = true;
  folder.length = 0;
  EXPECT_EQ(CompareWithServer(0, kMtime, &folder), ServerCopy::kDiffers);
}

TEST(UnchangedTest, OfferedSha1) {
  EXPECT_EQ(OfferedSha1(Remote(1, kDate,
                               "MD5:abc sha1:2FD4E1C67A2D28FCED849EE1"
                               "BB76E7391B93EB12 ADLER32:1")),
            kSha1);
  EXPECT_EQ(OfferedSha1(Remote(1, kDate, "MD5:abc")), "");
  EXPECT_EQ(OfferedSha1(Remote(1, kDate, "SHA1:")), "");
  EXPECT_EQ(OfferedSha1(Remote(1, kDate, "SHA1:not-hex")), "");
  EXPECT_EQ(OfferedSha1(Remote(1, kDate, "SHA256:" + std::string(64, 'a'))),
            "");
}

}  // namespace
}  // namespace nextcloud
