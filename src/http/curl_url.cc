/*
 * Sets libcurl up once per process and wraps its URL parser: ParseWireUrl fills a CURLU handle,
 * reads its parts through UrlPart, and frees the handle on both paths.
 */
#include "http/curl_url.h"

#include <mutex>

#include "base/text.h"

namespace http {

void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string UrlPart(CURLU* u, CURLUPart part, unsigned flags) {
  char* value = nullptr;
  std::string out;
  if (curl_url_get(u, part, &value, flags) == CURLUE_OK && value) out = value;
  curl_free(value);
  return out;
}

bool ParseWireUrl(const std::string& url, Origin* origin,
                  std::string* normalized, std::string* why) {
  CURLU* u = curl_url();
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(),
                              CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE);
  if (rc != CURLUE_OK) {
    *why = curl_url_strerror(rc);
    curl_url_cleanup(u);
    return false;
  }
  // Lower-cased so that Origin comparison ignores case.
  origin->scheme = base::ToLower(UrlPart(u, CURLUPART_SCHEME));
  origin->host = base::ToLower(UrlPart(u, CURLUPART_HOST));
  origin->port = UrlPart(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  *normalized = UrlPart(u, CURLUPART_URL);
  curl_url_cleanup(u);
  return true;
}

}  // namespace http
