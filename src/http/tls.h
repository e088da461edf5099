// The TLS side of a hop that the client adds to libcurl's: the route that
// names another server in TLS than the one connected to, and what a
// certificate failure means to the user. For src/http only.
#ifndef TARVIK_HTTP_TLS_H_
#define TARVIK_HTTP_TLS_H_

#include <curl/curl.h>

#include <string>

#include "http/client.h"

namespace http {

// What a certificate failure means and what the user can do, in Russian;
// empty for other failures.
std::string CertificateAdvice(CURLcode code, const std::string& cause,
                              const std::string& host, const Tls& tls);

// The Host header and connection route that let TLS name |server_name|
// while the connection goes to the URL's own host.
struct TlsRoute {
  std::string url;          // the hop's URL with the host replaced
  std::string host_header;  // "Host: <host>[:<port>]"
  std::string connect_to;   // "<name>:<port>:<host>:<port>"
};

// Fills |route| for the hop to |url| so that TLS names |server_name|; false
// for a URL that is not https (or no URL), which goes its own way.
bool RouteThroughServerName(const std::string& url,
                            const std::string& server_name, TlsRoute* route);

}  // namespace http

#endif  // TARVIK_HTTP_TLS_H_
