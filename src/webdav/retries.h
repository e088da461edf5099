// The retries of one WebDAV request: how many, the pauses between them, and
// the line that announces each to the user.
#ifndef TARVIK_WEBDAV_RETRIES_H_
#define TARVIK_WEBDAV_RETRIES_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/clock.h"
#include "http/retry.h"

namespace webdav {

// The longest pause between two tries.
inline constexpr std::chrono::seconds kMaxPause{60};

// Each retry is announced under the log prefix with its cause, after a
// pause of 1 s, 2 s, 4 s ... at most kMaxPause, or the pause the server
// asked for within that bound.
class Retries : public http::RetryPolicy {
 public:
  // |tally|, when given, counts the retries of every request that shares it
  // (the retries of one file of a run, say). |announce|, when given, gets
  // each retry's line instead of the log.
  Retries(int64_t allowed, base::Sleeper* sleeper, std::string logPrefix,
          int64_t* tally = nullptr,
          std::function<void(const std::string&)> announce = {});

  bool Again(const std::string& cause,
             std::chrono::seconds asked = std::chrono::seconds(0)) override;

  // Retries made so far.
  int64_t Made() const { return made_; }

 private:
  int64_t allowed_;
  int64_t made_ = 0;
  base::Sleeper* sleeper_;
  std::string log_prefix_;
  int64_t* tally_;
  std::function<void(const std::string&)> announce_;
};

// Pauses in short steps, so that an interruption (Ctrl+C, SIGTERM) ends a
// pause between tries at once.
class InterruptibleSleeper : public base::Sleeper {
 public:
  explicit InterruptibleSleeper(base::Sleeper* inner) : inner_(inner) {}
  void SleepFor(std::chrono::milliseconds span) override;
  void Wake() override { inner_->Wake(); }

 private:
  base::Sleeper* inner_;
};

}  // namespace webdav

#endif  // TARVIK_WEBDAV_RETRIES_H_
