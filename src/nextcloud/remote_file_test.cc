#include "nextcloud/remote_file.h"

#include <gtest/gtest.h>

namespace nextcloud {
namespace {

const char kSha1[] = "a9993e364706816aba3e25717850c26c9cd0d89d";
const char kOtherSha1[] = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
// 1700000000 seconds since 1970.
const char kTime[] = "Tue, 14 Nov 2023 22:13:20 GMT";

webdav::DavEntry Entry(int64_t length, const std::string& time,
                       const std::string& etag,
                       const std::string& checksums = "") {
  webdav::DavEntry entry;
  entry.length = length;
  entry.last_modified = time;
  entry.etag = etag;
  entry.checksums = checksums;
  return entry;
}

RemoteFile Held(const webdav::DavEntry& entry) {
  RemoteFile before;
  before.status = 207;
  before.entry = entry;
  return before;
}

RemoteFile Nothing() {
  RemoteFile before;
  before.status = 404;
  return before;
}

// The one rule that proves a file arrived after its MOVE's answer was lost.
TEST(Arrived, OnlyTheSha1OrAChangedDestinationOfTheSameSizeAndTime) {
  const webdav::DavEntry old = Entry(100, kTime, "\"old\"");
  const struct {
    const char* name;
    webdav::DavEntry now;
    RemoteFile before;
    bool arrived;
  } cases[] = {
      {"its SHA1 is kept",
       Entry(100, "", "\"e\"", std::string("SHA1:") + kSha1), Held(old), true},
      {"nothing there before, size and time", Entry(100, kTime, "\"new\""),
       Nothing(), true},
      {"a new ETag, size and time", Entry(100, kTime, "\"new\""), Held(old),
       true},
      // Object storage keeps the checksum of the file it replaced.
      {"an old checksum but a new ETag",
       Entry(100, kTime, "\"new\"", std::string("SHA1:") + kOtherSha1),
       Held(old), true},
      {"the older file, unchanged", old, Held(old), false},
      {"another size", Entry(99, kTime, "\"new\""), Nothing(), false},
      {"another time", Entry(100, "Tue, 14 Nov 2023 22:13:21 GMT", "\"new\""),
       Nothing(), false},
      {"no ETag to tell a change", Entry(100, kTime, ""), Held(old), false},
      {"the destination unknown before", Entry(100, kTime, "\"new\""),
       RemoteFile{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Arrived(c.now, 100, 1700000000, kSha1, c.before), c.arrived)
        << c.name;
  }
}

}  // namespace
}  // namespace nextcloud
