// The one budget of bytes a second that every request body of an upload
// draws on, whichever connection carries it: a token bucket shared by all
// the readers of the file, so that the sum over the connections holds at
// --limit-rate while one of them idles at the tail of the file or pauses
// between tries.
//
// Each take is small: a sixteenth of a second's worth (at least a byte), at
// most kMaxPiece.
// Takes are served in the order they come, so with k readers waiting each
// gets its piece within k/16 s: no connection starves long enough to look
// stalled. The bucket holds a sixteenth of a second's worth as well, so a
// budget nobody draws on lets no more than that go at once.
#ifndef TARVIK_TRANSFER_BANDWIDTH_H_
#define TARVIK_TRANSFER_BANDWIDTH_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "base/clock.h"

namespace transfer {

// The most bytes one take gives.
inline constexpr size_t kMaxPiece = size_t{64} * 1024;

class Bandwidth {
 public:
  // |bytes_per_second| 0 means no limit. |stopped|, when given, is asked
  // between the steps of a wait: once it answers true, no take waits any
  // more (the request being fed ends at its own look at the same signal).
  // Waits are slept on |sleeper|, the budget's own system sleeper when
  // null; they are safe from any number of threads at once.
  explicit Bandwidth(int64_t bytes_per_second,
                     std::function<bool()> stopped = {},
                     base::Clock* clock = &base::SystemClock(),
                     base::Sleeper* sleeper = nullptr);
  Bandwidth(const Bandwidth&) = delete;
  Bandwidth& operator=(const Bandwidth&) = delete;

  // Waits until bytes may go and returns how many: at most |want| and
  // Piece(), at least 1 when |want| is not 0. Without a limit, |want| at
  // once; once stopped, without waiting.
  size_t Take(size_t want);

  // The most one take gives.
  size_t Piece() const { return piece_; }

  // Books |want| bytes (at most Piece()) in the order of the calls, without
  // waiting: |*bytes| is what was booked, and they may go at the time
  // returned. Take is this and the wait.
  base::Clock::TimePoint Book(size_t want, size_t* bytes);

 private:
  std::chrono::nanoseconds Span(int64_t bytes) const;
  void WaitUntil(base::Clock::TimePoint at);

  const int64_t rate_;
  size_t piece_ = 0;
  // What the bucket holds, as the time the rate takes to fill it.
  std::chrono::nanoseconds burst_{0};
  std::function<bool()> stopped_;
  base::Clock* clock_;
  base::SystemSleeper own_sleeper_;
  base::Sleeper* sleeper_;

  std::mutex mu_;
  // When the rate will have paid for every byte booked so far; a time
  // already past means a full bucket. Guarded by mu_.
  base::Clock::TimePoint paid_{};
};

}  // namespace transfer

#endif  // TARVIK_TRANSFER_BANDWIDTH_H_
