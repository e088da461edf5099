#include "http/http_date.h"

#include <curl/curl.h>

namespace http {

bool ParseHttpDate(const std::string& text, int64_t* seconds) {
  // libcurl reads up to the first NUL: a date followed by anything after a
  // NUL would pass for that date.
  if (text.empty() || text.find('\0') != std::string::npos) return false;
  time_t parsed = curl_getdate(text.c_str(), nullptr);
  if (parsed == static_cast<time_t>(-1)) return false;
  *seconds = static_cast<int64_t>(parsed);
  return true;
}

}  // namespace http
