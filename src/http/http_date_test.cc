/*
 * Checks ParseHttpDate on the forms servers write and on text that is no date.
 */
#include "http/http_date.h"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(HttpDateTest, ReadsTheFormsServersWrite) {
  struct {
    const char* text;
    int64_t seconds;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
  };
  // All three forms give the same instant's seconds.
  for (const auto& c : cases) {
    int64_t seconds = -1;
    EXPECT_TRUE(ParseHttpDate(c.text, &seconds)) << c.text;
    EXPECT_EQ(seconds, c.seconds) << c.text;
  }
}

TEST(HttpDateTest, RefusesWhatIsNoDate) {
  int64_t seconds = 7;
  EXPECT_FALSE(ParseHttpDate("", &seconds));
  EXPECT_FALSE(ParseHttpDate("yesterday-ish", &seconds));
  // The length 34 keeps the bytes after the NUL in the string; seconds staying 7 shows that a
  // refusal writes nothing.
  EXPECT_FALSE(ParseHttpDate(
      std::string("Sun, 06 Nov 1994 08:49:37 GMT\0junk", 34), &seconds));
  EXPECT_EQ(seconds, 7);
}

}  // namespace
}  // namespace http
