// libcurl's global set-up and its URL parser, as the files of the HTTP
// client share them. For src/http only: the rest of tarvik sees no libcurl.
#ifndef TARVIK_HTTP_CURL_URL_H_
#define TARVIK_HTTP_CURL_URL_H_

#include <curl/curl.h>

#include <string>

namespace http {

// Sets libcurl up once per process, before its first use.
void InitCurl();

// Scheme, host and port of a URL: the hops that may see the credentials.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

// One part of the parsed URL |u|, empty when it has none.
std::string UrlPart(CURLU* u, CURLUPart part, unsigned flags = 0);

// Parses |url|; false with the parser's text in |why| when it is not one.
// Blanks and other bytes that a URL cannot hold are percent-encoded in the
// |normalized| form that goes on the wire.
bool ParseWireUrl(const std::string& url, Origin* origin,
                  std::string* normalized, std::string* why);

}  // namespace http

#endif  // TARVIK_HTTP_CURL_URL_H_
