// The proxy a hop goes through, chosen from the environment by the hop's
// scheme (client.h tells the rules). For src/http only.
#ifndef TARVIK_HTTP_PROXY_H_
#define TARVIK_HTTP_PROXY_H_

#include <curl/curl.h>

#include <string>

namespace http {

// Sets the proxy of |url|'s scheme and the hosts reached directly on |curl|.
void SetProxy(CURL* curl, const std::string& url);

}  // namespace http

#endif  // TARVIK_HTTP_PROXY_H_
