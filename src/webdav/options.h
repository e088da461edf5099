// What every request of an upload or a download is sent with: how often to
// try again after a transient failure, how fast the body may move, and what
// sends it.
#ifndef TARVIK_WEBDAV_OPTIONS_H_
#define TARVIK_WEBDAV_OPTIONS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/clock.h"
#include "http/client.h"

namespace webdav {

// How long each request may take.
struct Limits {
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

struct Options {
  // Retries after a transient failure of one request; 0: none.
  int64_t retries = 0;
  // The most bytes a second, sent or received; 0: no limit.
  int64_t max_bytes_per_second = 0;
  // Where the pauses between tries are slept; the system's when null.
  base::Sleeper* sleeper = nullptr;
  // What sends the requests; the shared client when null.
  http::Sender* sender = nullptr;
  // Counts every retry made under these options, when set.
  int64_t* retry_tally = nullptr;
  // Asked while a request runs: true ends it at once (Ctrl+C, SIGTERM).
  std::function<bool()> interrupted;
  // Where the line that announces a retry goes; the log when unset. A
  // request sent on another thread hands it to the thread that writes.
  std::function<void(const std::string& line)> announce;
  Limits limits;
};

}  // namespace webdav

#endif  // TARVIK_WEBDAV_OPTIONS_H_
