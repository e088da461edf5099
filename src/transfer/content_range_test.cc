/*
 * Checks ParseContentRange against accepted values field by field. It also checks malformed or
 * inconsistent values, which must return false and leave the -2 sentinels untouched.
 */
#include "transfer/content_range.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace transfer {
namespace {

TEST(ParseContentRange, ReadsFirstLastAndTotal) {
  struct Case {
    const char* value;
    int64_t first, last, total;
  };
  // Leading zeros are accepted. The last case reaches INT64_MAX as the total, with last one below
  // it.
  const Case cases[] = {
      {"bytes 0-0/1", 0, 0, 1},
      {"bytes 40000-99999/100000", 40000, 99999, 100000},
      {"bytes 500-999/*", 500, 999, -1},
      {"bytes 007-010/011", 7, 10, 11},
      {"bytes 0-9223372036854775806/9223372036854775807", 0, INT64_MAX - 1,
       INT64_MAX},
  };
  for (const Case& c : cases) {
    // -2 is neither a valid field nor the -1 that "*" gives, so any write is seen.
    int64_t first = -2, last = -2, total = -2;
    EXPECT_TRUE(ParseContentRange(c.value, &first, &last, &total)) << c.value;
    EXPECT_EQ(first, c.first) << c.value;
    EXPECT_EQ(last, c.last) << c.value;
    EXPECT_EQ(total, c.total) << c.value;
  }
}

TEST(ParseContentRange, RefusesAnythingElse) {
  // Covers the prefix's case and spacing, signs, missing or extra separators, inverted or
  // out-of-total ranges, and numbers past INT64_MAX.
  for (const char* value :
       {"", "bytes", "bytes */100", "bytes 0-9", "bytes 0/10", "Bytes 0-9/10",
        "items 0-9/10", " bytes 0-9/10", "bytes  0-9/10", "bytes 0-9/10 ",
        "bytes 0 -9/10", "bytes 0- 9/10", "bytes 0-9/ 10", "bytes 1 0-19/30",
        "bytes -0-9/10", "bytes +0-9/10", "bytes 0-+9/10", "bytes 0-9/+10",
        "bytes 0-9/-0", "bytes 0-9/-1", "bytes 0--9/10", "bytes 0x1-9/10",
        "bytes 0-9/10/20", "bytes 0-9/*0", "bytes 0-9/**",
        // first > last, last beyond the total
        "bytes 9-0/10", "bytes 0-10/10", "bytes 5-5/5", "bytes 0-0/0",
        // beyond 64 bits
        "bytes 0-9223372036854775808/*", "bytes 0-1/9223372036854775808",
        "bytes 18446744073709551626-18446744073709551627/*"}) {
    int64_t first = -2, last = -2, total = -2;
    EXPECT_FALSE(ParseContentRange(value, &first, &last, &total)) << value;
    EXPECT_EQ(first, -2) << value;
    EXPECT_EQ(last, -2) << value;
    EXPECT_EQ(total, -2) << value;
  }
}

}  // namespace
}  // namespace transfer
