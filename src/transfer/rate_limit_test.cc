#include "transfer/rate_limit.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace transfer {
namespace {

TEST(ParseRateLimit, BytesWithPowersOf1024) {
  const std::vector<std::pair<const char*, int64_t>> cases = {
      {"", 0},           {"  ", 0},         {"500", 500},
      {"64K", 64 << 10}, {"64k", 64 << 10}, {"10M", 10 << 20},
      {"2g", 2LL << 30}, {" 1M ", 1 << 20}};
  for (const auto& [text, expected] : cases) {
    int64_t rate = -1;
    EXPECT_FALSE(ParseRateLimit(text, &rate)) << text;
    EXPECT_EQ(rate, expected) << text;
  }
}

TEST(ParseRateLimit, RefusesWhatIsNoRate) {
  for (const char* text : {"0", "-5", "10MB", "1.5M", "M", "ten", "10 M",
                           "9999999999999999999", "9000000000000000G"}) {
    int64_t rate = -1;
    base::Error err = ParseRateLimit(text, &rate);
    ASSERT_TRUE(err) << text;
    EXPECT_NE(err.Message().find("Неверное ограничение скорости"),
              std::string::npos);
    EXPECT_EQ(rate, 0) << text;
  }
}

}  // namespace
}  // namespace transfer
