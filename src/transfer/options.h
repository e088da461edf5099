// What the transfer settings of the nextcloud commands tell every request of
// an upload or a download: how often to try again after a transient failure
// and how fast the body may move.
#ifndef TARVIK_TRANSFER_OPTIONS_H_
#define TARVIK_TRANSFER_OPTIONS_H_

#include <cstdint>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "http/client.h"

namespace transfer {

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
};

// The sender that |options| name, or the shared client.
inline http::Sender* SenderOf(const Options& options) {
  return options.sender ? options.sender : &http::Client::Shared();
}

// The options from the settings: the retry count (not negative) and the rate
// limit text (Nextcloud.Retries and Nextcloud.LimitRate, see ParseRateLimit).
base::Error OptionsFromSettings(int64_t retries, const std::string& limitRate,
                                Options* options);

}  // namespace transfer

#endif  // TARVIK_TRANSFER_OPTIONS_H_
