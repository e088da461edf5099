#include "http/proxy.h"

#include "base/text.h"
#include "platform/platform.h"

namespace http {

// The proxy of the hop's scheme, both spellings of each variable read (libcurl
// itself would read only the lower-case http_proxy).
void SetProxy(CURL* curl, const std::string& url) {
  std::string scheme = base::ToLower(url.substr(0, url.find(':')));
  std::string proxy;
  if (scheme == "http")
    proxy = platform::FirstEnv({"http_proxy", "HTTP_PROXY"});
  if (scheme == "https")
    proxy = platform::FirstEnv({"https_proxy", "HTTPS_PROXY"});
  // Set even when empty, so libcurl looks at no other variable.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  std::string no_proxy = platform::FirstEnv({"no_proxy", "NO_PROXY"});
  curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
}

}  // namespace http
