#include "http/url.h"

#include <gtest/gtest.h>

#include <string>

namespace http {
namespace {

TEST(EscapePathSegment, KeepsUnreservedAndEncodesTheRest) {
  EXPECT_EQ(EscapePathSegment("DB_backups-1.2~x"), "DB_backups-1.2~x");
  EXPECT_EQ(EscapePathSegment("a b#c%d?e/f"), "a%20b%23c%25d%3Fe%2Ff");
  EXPECT_EQ(EscapePathSegment("база"), "%D0%B1%D0%B0%D0%B7%D0%B0");
  EXPECT_EQ(EscapePathSegment(""), "");
}

TEST(NormalForm, OneSpellingForEveryWayOfWritingTheSamePlace) {
  const std::string file =
      "https://cloud.example.ru/remote.php/dav/files/u/DB_backups/buh.bak";
  for (const char* spelling : {
           "https://cloud.example.ru/remote.php/dav/files/u/DB_backups/buh.bak",
           "HTTPS://Cloud.Example.RU/remote.php/dav/files/u/DB_backups/buh.bak",
           "https://cloud.example.ru:443/remote.php/dav/files/u/DB_backups/"
           "buh.bak",
           "https://cloud.example.ru//remote.php/dav//files/u/DB_backups/"
           "buh.bak/",
           "https://u:secret@cloud.example.ru/remote.php/dav/files/u/"
           "DB_backups/./buh.bak",
       }) {
    EXPECT_EQ(NormalForm(spelling), file) << spelling;
  }
  // What does change the place keeps its own spelling.
  const struct {
    const char* url;
    const char* normal;
  } cases[] = {
      {"http://cloud.example.ru:80/a/", "http://cloud.example.ru/a"},
      {"http://cloud.example.ru:443/a", "http://cloud.example.ru:443/a"},
      {"https://cloud.example.ru:8443/a", "https://cloud.example.ru:8443/a"},
      {"https://cloud.example.ru/A/b", "https://cloud.example.ru/A/b"},
      {"https://cloud.example.ru/", "https://cloud.example.ru"},
      {"no url at all", "no url at all"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalForm(c.url), c.normal) << c.url;
}

TEST(MaskPassword, HidesOnlyThePassword) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://u:secret@host/remote.php", "http://u:***@host/remote.php"},
      {"https://backup:p%40ss:w@nc.example:8443/a?b=c",
       "https://backup:***@nc.example:8443/a?b=c"},
      {"http://u@host/x", "http://u@host/x"},
      {"http://host:8080/x?a=b:c@d", "http://host:8080/x?a=b:c@d"},
      {"http://host/папка", "http://host/папка"},
      {"no url at all", "no url at all"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskPassword(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace http
