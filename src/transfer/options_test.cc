#include "transfer/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace transfer {
namespace {

TEST(ParseRateLimit, BytesWithPowersOf1024) {
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"", 0},           {"  ", 0},         {"0", 0},
      {"1000", 1000},    {"512K", 524288},  {"512k", 524288},
      {"10M", 10485760}, {" 2m ", 2097152}, {"1G", 1073741824},
      {"3g", 3221225472}};
  for (const auto& [text, expected] : cases) {
    int64_t rate = -1;
    EXPECT_FALSE(ParseRateLimit(text, &rate)) << text;
    EXPECT_EQ(rate, expected) << text;
  }
}

TEST(ParseRateLimit, RefusesWhatIsNoWholeCountOfBytes) {
  for (const char* text : {"fast", "K", "1.5M", "-1", "+5", "10 M", "10MB",
                           "10KiB", "9223372036854775807K", "0x10"}) {
    int64_t rate = -1;
    base::Error err = ParseRateLimit(text, &rate);
    ASSERT_TRUE(err) << text;
    EXPECT_EQ(rate, 0) << text;
    EXPECT_EQ(err.Message(),
              "Неверное ограничение скорости (--limit-rate, "
              "nextcloud.limitRate) \"" +
                  std::string(text) +
                  "\": укажите целое число байт в секунду, можно с суффиксом "
                  "K, M или G (степени 1024), например 512K или 10M; пустое "
                  "значение - без ограничения");
  }
}

TEST(OptionsFromSettings, RetriesMustNotBeNegative) {
  Options options;
  EXPECT_FALSE(OptionsFromSettings(3, "1M", &options));
  EXPECT_EQ(options.retries, 3);
  EXPECT_EQ(options.max_bytes_per_second, 1 << 20);
  base::Error err = OptionsFromSettings(-1, "", &options);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "Неверное число повторов (--retries, nextcloud.retries) -1: "
            "укажите 0 или больше; 0 - не повторять запросы");
}

}  // namespace
}  // namespace transfer
