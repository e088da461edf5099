// The backup age limit (--max-age, nextcloud.upload.maxAge) on any text.
// Whatever the text: a limit of whole minutes within a century, zero only
// for blank text, that reads the same when written in minutes; or an error
// and zero.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "nextcloud/backup_age.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr int64_t kCentury = int64_t{36500} * 24 * 3600;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  std::chrono::seconds age(-1);
  base::Error err = nextcloud::ParseMaxAge(text, &age);
  if (err) {
    Check(!err.Message().empty());
    Check(age.count() == 0);
  } else {
    Check(age.count() >= 0 && age.count() <= kCentury);
    Check(age.count() % 60 == 0);
    Check((age.count() == 0) == base::TrimSpace(text).empty());
    Check(!nextcloud::AgeText(age).empty());
  }

  std::chrono::seconds again(-1);
  Check(static_cast<bool>(nextcloud::ParseMaxAge(text, &again)) ==
        static_cast<bool>(err));
  Check(again == age);

  if (!err && age.count() > 0) {
    std::chrono::seconds minutes(-1);
    Check(!nextcloud::ParseMaxAge(std::to_string(age.count() / 60) + "m",
                                  &minutes));
    Check(minutes == age);
  }
  return 0;
}
