// What every request of an upload or a download is sent with, as the
// settings give it: how often to try again, how fast the body may move, how
// long a request and a wait may take.
#ifndef TARVIK_WEBDAV_SETTINGS_H_
#define TARVIK_WEBDAV_SETTINGS_H_

#include <chrono>
#include <cstdint>

namespace webdav {

// How long each request may take.
struct TimeLimits {
  // The TCP connection and the TLS handshake.
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  // From the request's last byte to the end of the answer's headers.
  std::chrono::milliseconds answer{std::chrono::seconds(60)};
  // No byte moving either way for this long counts as a cut connection.
  std::chrono::seconds stall{120};
  // The whole of a request without a large body (MKCOL, PROPFIND, DELETE,
  // HEAD), so that a server trickling a byte at a time cannot hold a night.
  std::chrono::milliseconds short_request{std::chrono::minutes(10)};
};

struct Settings {
  // Retries after a transient failure of one request; 0: none.
  int64_t retries = 0;
  // The most bytes a second, sent or received; 0: no limit.
  int64_t max_bytes_per_second = 0;
  // How long a server in maintenance is waited for; 0: not at all.
  std::chrono::minutes maintenance_wait{60};
  TimeLimits limits;
};

}  // namespace webdav

#endif  // TARVIK_WEBDAV_SETTINGS_H_
