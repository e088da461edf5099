#include "transfer/options.h"

#include "transfer/rate_limit.h"

namespace transfer {

base::Error OptionsFromSettings(int64_t retries, const std::string& limitRate,
                                Options* options) {
  *options = Options();
  if (retries < 0) {
    return base::Error(
        "Неверное число повторов (--retries, nextcloud.retries) " +
        std::to_string(retries) +
        ": укажите 0 или больше; 0 - не повторять запросы");
  }
  options->retries = retries;
  return ParseRateLimit(limitRate, &options->max_bytes_per_second);
}

}  // namespace transfer
