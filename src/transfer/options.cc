#include "transfer/options.h"

#include <charconv>
#include <limits>

#include "base/text.h"

namespace transfer {

base::Error ParseRateLimit(const std::string& text, int64_t* bytes_per_second) {
  *bytes_per_second = 0;
  std::string value = base::TrimSpace(text);
  if (value.empty()) return base::Error();
  int shift = 0;
  switch (value.back()) {
    case 'K':
    case 'k':
      shift = 10;
      break;
    case 'M':
    case 'm':
      shift = 20;
      break;
    case 'G':
    case 'g':
      shift = 30;
      break;
    default:
      break;
  }
  std::string_view digits(value);
  if (shift) digits.remove_suffix(1);
  int64_t number = 0;
  auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), number);
  bool whole = !digits.empty() && ec == std::errc() &&
               end == digits.data() + digits.size() && digits[0] != '-';
  if (!whole || number > (std::numeric_limits<int64_t>::max() >> shift)) {
    return base::Error(
        "Неверное ограничение скорости (--limit-rate, nextcloud.limitRate) " +
        base::Quote(text) +
        ": укажите целое число байт в секунду, можно с суффиксом K, M или G "
        "(степени 1024), например 512K или 10M; пустое значение - без "
        "ограничения");
  }
  *bytes_per_second = number << shift;
  return base::Error();
}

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
