#include "transfer/download.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace transfer {
namespace {

TEST(GetFilenameFromURL, LastSegmentOfTheDecodedPath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://cloud.example.com/remote.php/webdav/KTUL/db1_latest.bak",
       "db1_latest.bak"},
      {"http://h/a/b.bak?x=1/2#frag/3", "b.bak"},
      {"http://h/a/%D0%B1%D0%B0%D0%B7%D0%B0%201.bak", "база 1.bak"},
      {"http://h/a/b%2Fc.bak", "c.bak"},
      {"http://h/folder/", ""},
      {"http://h", ""},
  };
  for (const auto& [url, name] : cases) {
    std::string got = "unset";
    EXPECT_FALSE(GetFilenameFromURL(url, &got)) << url;
    EXPECT_EQ(got, name) << url;
  }
}

TEST(GetFilenameFromURL, RejectsWhatIsNotAUrlOrLeavesTheFolder) {
  for (const char* url : {"http://[bad/x.bak", "not a url",
                          "http://h/a/..%5C..%5Cx.bak", "http://h/a%00b"}) {
    std::string got;
    EXPECT_TRUE(GetFilenameFromURL(url, &got)) << url;
    EXPECT_EQ(got, "") << url;
  }
}

}  // namespace
}  // namespace transfer
