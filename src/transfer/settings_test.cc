#include "transfer/settings.h"

#include <gtest/gtest.h>

namespace transfer {
namespace {

TEST(ReadSettings, CountsNotNegativeAndTheRateRead) {
  webdav::Settings settings;
  EXPECT_FALSE(ReadSettings(3, 15, "1M", &settings));
  EXPECT_EQ(settings.retries, 3);
  EXPECT_EQ(settings.maintenance_wait, std::chrono::minutes(15));
  EXPECT_EQ(settings.max_bytes_per_second, 1 << 20);
  EXPECT_TRUE(ReadSettings(3, 0, "fast", &settings));
  base::Error err = ReadSettings(-1, 0, "", &settings);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "Неверное число повторов (--retries, nextcloud.retries) -1: "
            "укажите 0 или больше; 0 - не повторять запросы");
  err = ReadSettings(0, -5, "", &settings);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "Неверное время ожидания сервера в режиме обслуживания "
            "(--maintenance-wait, nextcloud.maintenanceWait) -5: укажите "
            "число минут, 0 или больше; 0 - не ждать");
}

}  // namespace
}  // namespace transfer
