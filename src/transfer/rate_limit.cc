#include "transfer/rate_limit.h"

#include <charconv>
#include <limits>

#include "base/text.h"

namespace transfer {

base::Error ParseRateLimit(const std::string& text, int64_t* bytes_per_second) {
  *bytes_per_second = 0;
  std::string value = base::TrimSpace(text);
  if (value.empty()) return base::Error();
  auto invalid = [&] {
    return base::Error("Неверное ограничение скорости " + base::Quote(text) +
                       ": ожидается целое число байт в секунду больше нуля, "
                       "можно с суффиксом K, M или G, например 10M");
  };
  int shift = 0;
  switch (value.back()) {
    case 'k':
    case 'K':
      shift = 10;
      break;
    case 'm':
    case 'M':
      shift = 20;
      break;
    case 'g':
    case 'G':
      shift = 30;
      break;
  }
  if (shift > 0) value.pop_back();
  int64_t number = 0;
  auto [end, ec] =
      std::from_chars(value.data(), value.data() + value.size(), number);
  if (value.empty() || ec != std::errc() ||
      end != value.data() + value.size() || number <= 0 ||
      number > (std::numeric_limits<int64_t>::max() >> shift))
    return invalid();
  *bytes_per_second = number << shift;
  return base::Error();
}

}  // namespace transfer
