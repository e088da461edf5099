#include "http/client.h"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(EscapePathSegment, KeepsUnreservedAndEncodesTheRest) {
  EXPECT_EQ(EscapePathSegment("DB_backups-1.2~x"), "DB_backups-1.2~x");
  EXPECT_EQ(EscapePathSegment("a b#c%d?e/f"), "a%20b%23c%25d%3Fe%2Ff");
  EXPECT_EQ(EscapePathSegment("база"), "%D0%B1%D0%B0%D0%B7%D0%B0");
  EXPECT_EQ(EscapePathSegment(""), "");
}

TEST(Response, HeaderIgnoresCaseAndTakesTheFirstValue) {
  Response r;
  r.headers = {{"Server", "Apache/2.4.57 (Win64)"}, {"server", "other"}};
  EXPECT_EQ(r.Header("SERVER"), "Apache/2.4.57 (Win64)");
  EXPECT_TRUE(r.HasHeader("server"));
  EXPECT_EQ(r.Header("Location"), "");
  EXPECT_FALSE(r.HasHeader("Location"));
}

}  // namespace
}  // namespace http
