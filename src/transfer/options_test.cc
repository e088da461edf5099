#include "transfer/options.h"

#include <gtest/gtest.h>

namespace transfer {
namespace {

TEST(OptionsFromSettings, RetriesNotNegativeAndTheRateRead) {
  Options options;
  EXPECT_FALSE(OptionsFromSettings(3, "1M", &options));
  EXPECT_EQ(options.retries, 3);
  EXPECT_EQ(options.max_bytes_per_second, 1 << 20);
  EXPECT_TRUE(OptionsFromSettings(3, "fast", &options));
  base::Error err = OptionsFromSettings(-1, "", &options);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "Неверное число повторов (--retries, nextcloud.retries) -1: "
            "укажите 0 или больше; 0 - не повторять запросы");
}

}  // namespace
}  // namespace transfer
