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

// The largest listing a chunked upload reads: the upload folder of a file
// in the most chunks, as Nextcloud writes it.
TEST(ParseMultistatus, AListingOfTheMostChunksIsRead) {
  std::string xml =
      "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" "
      "xmlns:oc=\"http://owncloud.org/ns\">\n";
  for (int n = 0; n <= 10000; ++n) {
    xml +=
        " <d:response><d:href>/remote.php/dav/uploads/admin/"
        "tarvik-9f86d081884c7d65-9a0364b9e99bb480/" +
        std::to_string(100000 + n) +
        "</d:href>\n  <d:propstat><d:prop><d:resourcetype/>"
        "<d:getcontentlength>10485760</d:getcontentlength>\n"
        "   <d:getlastmodified>Mon, 01 Jan 2024 00:00:00 GMT"
        "</d:getlastmodified><oc:checksums/></d:prop>\n"
        "   <d:status>HTTP/1.1 200 OK</d:status></d:propstat>\n"
        "  <d:propstat><d:prop><d:quota-available-bytes/></d:prop>\n"
        "   <d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>"
        "</d:response>\n";
  }
  xml += "</d:multistatus>\n";
  std::vector<DavEntry> entries;
  ASSERT_FALSE(ParseMultistatus(xml, &entries));
  ASSERT_EQ(entries.size(), 10001u);
  EXPECT_EQ(entries.back().Name(), "110000");
  EXPECT_EQ(entries.back().length, 10485760);
}

// Answers within the cap on a kept body that would cost far more memory
// once read are refused instead.
TEST(ParseMultistatus, RefusesAnAnswerBuiltToCostMemory) {
  const std::string open = "<d:multistatus xmlns:d=\"DAV:\">";
  std::string elements = open, responses = open, attributes = open + "<a";
  for (int i = 0; i < 2700000; ++i) elements += "<a>";
  for (int i = 0; i < 20001; ++i) responses += "<d:response/>";
  for (int i = 0; i < 1600000; ++i)
    attributes += " b" + std::to_string(i) + "=''";
  responses += "</d:multistatus>";
  const std::string too_complex =
      "ответ PROPFIND не разобран: в нём слишком много элементов";
  const struct {
    const char* name;
    const std::string& xml;
    std::string error;
  } cases[] = {
      {"elements", elements, too_complex},
      {"attributes", attributes, too_complex},
      {"responses", responses,
       "ответ PROPFIND перечисляет больше 20000 ресурсов"},
  };
  for (const auto& c : cases) {
    std::vector<DavEntry> entries;
    base::Error err = ParseMultistatus(c.xml, &entries);
    EXPECT_EQ(err.Message(), c.error) << c.name;
    EXPECT_TRUE(entries.empty()) << c.name;
  }
}

}  // namespace
}  // namespace webdav
