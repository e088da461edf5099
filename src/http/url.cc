#include "http/url.h"

#include "base/text.h"
#include "http/curl_url.h"

namespace http {

base::Error DecodedUrlPath(const std::string& url, std::string* path) {
  path->clear();
  CURLU* u = curl_url();
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(),
                              CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE);
  char* value = nullptr;
  if (rc == CURLUE_OK)
    rc = curl_url_get(u, CURLUPART_PATH, &value, CURLU_URLDECODE);
  if (rc == CURLUE_OK && value) *path = value;
  curl_free(value);
  curl_url_cleanup(u);
  if (rc != CURLUE_OK)
    return base::Error("parse " + base::Quote(url) + ": " +
                       curl_url_strerror(rc));
  return base::Error();
}

std::string EscapePathSegment(std::string_view segment) {
  InitCurl();
  // libcurl escapes every byte but the unreserved ones.
  char* escaped = curl_easy_escape(nullptr, segment.data(),
                                   static_cast<int>(segment.size()));
  std::string out = escaped ? escaped : "";
  curl_free(escaped);
  return out;
}

base::Error ParseUrl(const std::string& url, UrlParts* parts) {
  *parts = UrlParts();
  CURLU* u = curl_url();
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(),
                              CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE);
  if (rc == CURLUE_OK) {
    parts->scheme = base::ToLower(UrlPart(u, CURLUPART_SCHEME));
    parts->host = base::ToLower(UrlPart(u, CURLUPART_HOST));
    parts->port = UrlPart(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    curl_url_set(u, CURLUPART_QUERY, nullptr, 0);
    curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0);
    parts->without_query = UrlPart(u, CURLUPART_URL);
  }
  curl_url_cleanup(u);
  if (rc != CURLUE_OK)
    return base::Error("parse " + base::Quote(url) + ": " +
                       curl_url_strerror(rc));
  return base::Error();
}

std::string NormalForm(const std::string& url) {
  CURLU* u = curl_url();
  if (curl_url_set(u, CURLUPART_URL, url.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) != CURLUE_OK) {
    curl_url_cleanup(u);
    return url;
  }
  std::string port = UrlPart(u, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
  std::string out = base::ToLower(UrlPart(u, CURLUPART_SCHEME)) + "://" +
                    base::ToLower(UrlPart(u, CURLUPART_HOST)) +
                    (port.empty() ? "" : ":" + port);
  std::string path = UrlPart(u, CURLUPART_PATH);
  curl_url_cleanup(u);
  for (const std::string& segment : base::Split(path, "/")) {
    if (!segment.empty()) out.append("/").append(segment);
  }
  return out;
}

std::string MaskPassword(const std::string& url) {
  CURLU* u = curl_url();
  std::string out = url;
  char* password = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK &&
      password) {
    // The URL as written, with only the password between ":" and "@"
    // replaced, so that the rest reads as the user gave it.
    size_t scheme = url.find("://");
    size_t at = url.find('@', scheme == std::string::npos ? 0 : scheme + 3);
    size_t colon = scheme == std::string::npos ? std::string::npos
                                               : url.find(':', scheme + 3);
    if (at != std::string::npos && colon != std::string::npos && colon < at)
      out = url.substr(0, colon + 1) + "***" + url.substr(at);
  }
  curl_free(password);
  curl_url_cleanup(u);
  return out;
}

}  // namespace http
