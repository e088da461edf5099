// URLs as the HTTP client reads them and as messages show them: the parts of
// a URL, its decoded path, its normal form, a path segment escaped and a
// password masked.
#ifndef TARVIK_HTTP_URL_H_
#define TARVIK_HTTP_URL_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace http {

// What a URL is made of, as the client reads it.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::string port;    // the one given, or the scheme's default
  // The URL without its query and fragment, blanks and other bytes that a
  // URL cannot hold percent-encoded.
  std::string without_query;
};

// Fails with the parser's reason when |url| is not a URL.
base::Error ParseUrl(const std::string& url, UrlParts* parts);

// The path of |url| with its percent-escapes decoded, query and fragment
// left out. Fails with the parser's reason when |url| is not a URL.
base::Error DecodedUrlPath(const std::string& url, std::string* path);

// One spelling of the place that |url| names, for telling whether two
// addresses name the same place: scheme and host in lower case, the scheme's
// default port left out, no user, password, query or fragment, and the path
// without doubled or trailing slashes. Not for sending: the address itself
// goes on the wire as it was set. A text that is no URL comes back as it is.
std::string NormalForm(const std::string& url);

// |url| as it may be shown and logged: a password in it replaced by "***".
std::string MaskPassword(const std::string& url);

// |segment| percent-encoded for use as one path segment of a URL: every byte
// except the unreserved characters A-Z a-z 0-9 - . _ ~ becomes %XX.
std::string EscapePathSegment(std::string_view segment);

}  // namespace http

#endif  // TARVIK_HTTP_URL_H_
