// Trying a transfer's request again after a failure that may pass: a
// refused, reset or cut connection, a stall, or an answer that says "later".
#ifndef TARVIK_TRANSFER_RETRY_H_
#define TARVIK_TRANSFER_RETRY_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/clock.h"
#include "http/client.h"

namespace transfer {

// Answers a later try may pass: 408, 423, 425, 429, 500, 502, 503, 504.
bool IsTransientStatus(long status);

// The pause a server asks for with "Retry-After: <seconds>"; zero when it
// asks for none, or gives a date instead.
std::chrono::seconds RetryAfter(const http::Response& response);

// The longest pause between two tries.
inline constexpr std::chrono::seconds kMaxPause{60};

// The retries one request may make. Each is announced under the log prefix
// with its cause, after a pause of 1 s, 2 s, 4 s ... at most kMaxPause, or
// the pause the server asked for within that bound.
class Retries {
 public:
  // |tally|, when given, counts the retries of every request that shares it
  // (the retries of one file of a run, say).
  Retries(int64_t allowed, base::Sleeper* sleeper, std::string logPrefix,
          int64_t* tally = nullptr);

  // After a transient failure described by |cause|: false when every retry
  // is spent; otherwise announces the next one, sleeps, and returns true.
  bool Again(const std::string& cause,
             std::chrono::seconds asked = std::chrono::seconds(0));

  // Retries made so far.
  int64_t Made() const { return made_; }

 private:
  int64_t allowed_;
  int64_t made_ = 0;
  base::Sleeper* sleeper_;
  std::string log_prefix_;
  int64_t* tally_;
};

// The cause a retry announcement names for a transient answer.
std::string StatusCause(long status);

// Sends |request| through |sender|, and again after each transient
// failure or transient answer while |retries| allows; a body is started
// afresh for each try. |before_retry|, when given, runs before a retry is
// announced (an upload ends its progress line there). Returns the error of
// a failure that was final or the last one, with |failure| telling its kind;
// otherwise |response| holds the last answer, which may still be a transient
// one when every retry is spent.
base::Error SendRetrying(http::Sender* sender, const http::Request& request,
                         Retries* retries, http::Response* response,
                         http::Failure* failure,
                         const std::function<void()>& before_retry = {});

}  // namespace transfer

#endif  // TARVIK_TRANSFER_RETRY_H_
