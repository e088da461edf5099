// When a WebDAV request is tried again, and how long before: a few short
// retries after a failure that may pass, a wait of up to the settings' limit
// for a server in maintenance, longer pauses for a locked resource. Each is
// announced to the user.
#ifndef TARVIK_WEBDAV_PACER_H_
#define TARVIK_WEBDAV_PACER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"
#include "http/retry.h"

namespace webdav {

// The longest pause between two retries.
inline constexpr std::chrono::seconds kMaxPause{60};
// A server in maintenance is asked again this often.
inline constexpr std::chrono::seconds kMaintenanceLook{60};
// A locked resource is waited for this long in all.
inline constexpr std::chrono::minutes kLockWait{60};

class Pacer : public http::RetryPolicy {
 public:
  struct Rules {
    int64_t retries = 0;
    std::chrono::minutes maintenance_wait{0};
  };
  // Pauses go to |sleeper|, the time waited is read on |clock|. |tally|,
  // when given, counts the retries of every request that shares it (those
  // of one file, say); |announce|, when given, gets each line instead of
  // the log under |log_prefix|.
  Pacer(Rules rules, base::Sleeper* sleeper, base::Clock* clock,
        std::string log_prefix, std::atomic<int64_t>* tally = nullptr,
        std::function<void(const std::string&)> announce = {});

  // Retries: after 1 s, 2 s, 4 s ... at most kMaxPause, or the pause the
  // server asked for within that bound. Maintenance: one line, then a look
  // every kMaintenanceLook up to the settings' limit. A lock: pauses of
  // 5 s doubling up to 5 minutes, up to kLockWait in all.
  bool Again(http::Try* last) override;

  // Retries made so far.
  int64_t Made() const { return made_; }

 private:
  bool Retry(http::Try* last);
  bool WaitForMaintenance(http::Try* last);
  bool WaitForLock(http::Try* last);
  void Tell(const std::string& line);
  std::chrono::milliseconds Waited(
      std::optional<base::Clock::TimePoint>* since);

  Rules rules_;
  int64_t made_ = 0;
  base::Sleeper* sleeper_;
  base::Clock* clock_;
  std::string log_prefix_;
  std::atomic<int64_t>* tally_;
  std::function<void(const std::string&)> announce_;
  // When the first wait of each kind began.
  std::optional<base::Clock::TimePoint> maintenance_since_;
  std::optional<base::Clock::TimePoint> locked_since_;
  std::chrono::seconds lock_pause_{5};
};

}  // namespace webdav

#endif  // TARVIK_WEBDAV_PACER_H_
