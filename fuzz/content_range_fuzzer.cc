// The Content-Range reader of a resumed download on any header value.
// Whatever the text: a range with first <= last < total (total -1 when the
// server writes "*"), which reads the same when written out again; or false
// and the outputs untouched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "transfer/content_range.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string value(reinterpret_cast<const char*>(data), size);

  int64_t first = -2, last = -2, total = -2;
  bool read = transfer::ParseContentRange(value, &first, &last, &total);
  if (!read) {
    Check(first == -2 && last == -2 && total == -2);
    return 0;
  }
  Check(0 <= first && first <= last);
  Check(total == -1 || last < total);

  std::string written = "bytes " + std::to_string(first) + "-" +
                        std::to_string(last) + "/" +
                        (total < 0 ? std::string("*") : std::to_string(total));
  int64_t f = -2, l = -2, t = -2;
  Check(transfer::ParseContentRange(written, &f, &l, &t));
  Check(f == first && l == last && t == total);
  return 0;
}
