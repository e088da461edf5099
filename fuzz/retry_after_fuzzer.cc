// The pause a server asks for in Retry-After, and the HTTP date reader that
// reads such a header's other form, on any header value. The pause is whole
// seconds within kMaxPause, asked for by digits alone; a date that is read
// is read again the same from the form servers write today.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "http/client.h"
#include "http/http_date.h"
#include "http/retry.h"
#include "webdav/pacer.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// |seconds| as "Sun, 06 Nov 1994 08:49:37 GMT".
std::string ImfFixdate(int64_t seconds) {
  using namespace std::chrono;
  sys_seconds time{std::chrono::seconds(seconds)};
  sys_days day = floor<days>(time);
  year_month_day ymd(day);
  hh_mm_ss<std::chrono::seconds> hms(time - day);
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed",
                                      "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr",
                                        "May", "Jun", "Jul", "Aug",
                                        "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(
      text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
      kDays[weekday(day).c_encoding()], static_cast<unsigned>(ymd.day()),
      kMonths[static_cast<unsigned>(ymd.month()) - 1],
      static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
      static_cast<int>(hms.minutes().count()),
      static_cast<int>(hms.seconds().count()));
  return text;
}

void CheckRetryAfter(const std::string& value) {
  http::Response response;
  response.headers = {
      {"Retry-After-Not", "7"}, {"retry-after", value}, {"Retry-After", "9"}};
  std::chrono::seconds pause = http::RetryAfter(response, webdav::kMaxPause);
  Check(pause.count() >= 0 && pause <= webdav::kMaxPause);
  if (pause.count() > 0) Check(AllDigits(base::TrimSpace(value)));
  Check(http::RetryAfter(response, webdav::kMaxPause) == pause);
}

void CheckHttpDate(const std::string& text) {
  int64_t seconds = 0;
  bool read = http::ParseHttpDate(text, &seconds);
  // A text with a NUL in it is no date, whatever comes before the NUL.
  if (text.find('\0') != std::string::npos) Check(!read);
  int64_t again = 0;
  Check(http::ParseHttpDate(text, &again) == read);
  if (!read) return;
  Check(again == seconds);
  // Within the years the fixed form can write.
  if (seconds < 0 || seconds > int64_t{253402300799}) return;
  int64_t reread = -1;
  Check(http::ParseHttpDate(ImfFixdate(seconds), &reread));
  Check(reread == seconds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string value(reinterpret_cast<const char*>(data), size);
  CheckRetryAfter(value);
  CheckHttpDate(value);
  return 0;
}
