#include "webdav/propfind.h"

#include <gtest/gtest.h>

namespace webdav {
namespace {

TEST(ParseMultistatus, NextcloudUploadFolderWithChunks) {
  const char* xml = R"(<?xml version="1.0"?>
<d:multistatus xmlns:d="DAV:" xmlns:s="http://sabredav.org/ns" xmlns:oc="http://owncloud.org/ns">
 <d:response><d:href>/remote.php/dav/uploads/u/tarvik-1/</d:href>
  <d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype>
   <d:getlastmodified>Mon, 01 Jan 2024 00:00:00 GMT</d:getlastmodified></d:prop>
   <d:status>HTTP/1.1 200 OK</d:status></d:propstat>
  <d:propstat><d:prop><d:getcontentlength/><oc:checksums/></d:prop>
   <d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>
 <d:response><d:href>/remote.php/dav/uploads/u/tarvik-1/00001</d:href>
  <d:propstat><d:prop><d:resourcetype/><d:getcontentlength>5242880</d:getcontentlength>
   <oc:checksums><oc:checksum>SHA1:ab12 MD5:cd34</oc:checksum></oc:checksums></d:prop>
   <d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
</d:multistatus>)";
  std::vector<DavEntry> entries;
  ASSERT_FALSE(ParseMultistatus(xml, &entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].collection);
  EXPECT_EQ(entries[0].Name(), "tarvik-1");
  EXPECT_EQ(entries[0].length, -1);  // came with 404
  EXPECT_EQ(entries[0].last_modified, "Mon, 01 Jan 2024 00:00:00 GMT");
  EXPECT_FALSE(entries[1].collection);
  EXPECT_EQ(entries[1].Name(), "00001");
  EXPECT_EQ(entries[1].length, 5242880);
  EXPECT_EQ(entries[1].checksums, "SHA1:ab12 MD5:cd34");
}

TEST(ParseMultistatus, ApacheStylePrefixesAndEscapedHrefs) {
  const char* xml = R"(<?xml version="1.0" encoding="utf-8"?>
<D:multistatus xmlns:D="DAV:" xmlns:ns0="DAV:">
<D:response xmlns:lp1="DAV:">
<D:href>http://h/remote.php/dav/files/u/%d0%b1%d0%b0%d0%b7%d0%b0%23.bak</D:href>
<D:propstat><D:prop><lp1:resourcetype/><lp1:getcontentlength>12</lp1:getcontentlength></D:prop>
<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>)";
  std::vector<DavEntry> entries;
  ASSERT_FALSE(ParseMultistatus(xml, &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Name(), "база#.bak");
  EXPECT_EQ(entries[0].length, 12);
}

TEST(ParseMultistatus, ASizeThatIsNoneIsKeptAsWritten) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"-5", "-5"},
      {"9223372036854775808", "9223372036854775808"},
      {"12abc", "12abc"},
      {"+12", "+12"},
      {"", ""}};
  for (const auto& [written, kept] : cases) {
    std::string xml =
        "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/f</d:href>"
        "<d:propstat><d:prop><d:getcontentlength>" +
        written +
        "</d:getcontentlength><d:quota-available-bytes>-3"
        "</d:quota-available-bytes></d:prop>"
        "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
        "</d:multistatus>";
    std::vector<DavEntry> entries;
    ASSERT_FALSE(ParseMultistatus(xml, &entries)) << written;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].length, -1) << written;
    EXPECT_EQ(entries[0].bad_length, kept) << written;
    EXPECT_EQ(entries[0].quota_available, -1) << written;
  }
}

TEST(ParseMultistatus, RefusesWhatIsNoMultistatus) {
  std::vector<DavEntry> entries;
  EXPECT_TRUE(ParseMultistatus("<html>oops</html>", &entries));
  EXPECT_TRUE(ParseMultistatus("not xml at all <", &entries));
}

}  // namespace
}  // namespace webdav
