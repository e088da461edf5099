// The transfer speed limit (--limit-rate) on any text. Whatever the text: a
// positive number of bytes a second, zero only for blank text, that reads
// the same when written out in bytes; or an error and zero.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "transfer/rate_limit.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  int64_t rate = -1;
  base::Error err = transfer::ParseRateLimit(text, &rate);
  if (err) {
    Check(!err.Message().empty());
    Check(rate == 0);
  } else {
    Check(rate >= 0);
    Check((rate == 0) == base::TrimSpace(text).empty());
  }

  int64_t again = -1;
  Check(static_cast<bool>(transfer::ParseRateLimit(text, &again)) ==
        static_cast<bool>(err));
  Check(again == rate);

  if (!err && rate > 0) {
    int64_t bytes = -1;
    Check(!transfer::ParseRateLimit(std::to_string(rate), &bytes));
    Check(bytes == rate);
  }
  return 0;
}
