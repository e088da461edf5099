// Dates as HTTP and WebDAV servers write them ("Sun, 06 Nov 1994 08:49:37
// GMT" and the older forms), read by libcurl.
#ifndef TARVIK_HTTP_HTTP_DATE_H_
#define TARVIK_HTTP_HTTP_DATE_H_

#include <cstdint>
#include <string>

namespace http {

// Seconds since 1970-01-01 UTC of the date |text|; false when it is no date.
bool ParseHttpDate(const std::string& text, int64_t* seconds);

}  // namespace http

#endif  // TARVIK_HTTP_HTTP_DATE_H_
