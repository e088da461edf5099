#include "transfer/settings.h"

#include "transfer/rate_limit.h"

namespace transfer {

base::Error ReadSettings(int64_t retries, int64_t maintenanceWait,
                         const std::string& limitRate,
                         webdav::Settings* settings) {
  *settings = webdav::Settings();
  if (retries < 0) {
    return base::Error(
        "Неверное число повторов (--retries, nextcloud.retries) " +
        std::to_string(retries) +
        ": укажите 0 или больше; 0 - не повторять запросы");
  }
  if (maintenanceWait < 0) {
    return base::Error(
        "Неверное время ожидания сервера в режиме обслуживания "
        "(--maintenance-wait, nextcloud.maintenanceWait) " +
        std::to_string(maintenanceWait) +
        ": укажите число минут, 0 или больше; 0 - не ждать");
  }
  settings->retries = retries;
  settings->maintenance_wait = std::chrono::minutes(maintenanceWait);
  return ParseRateLimit(limitRate, &settings->max_bytes_per_second);
}

}  // namespace transfer
