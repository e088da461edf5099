#include "transfer/bandwidth.h"

#include <algorithm>
#include <cmath>

namespace transfer {

namespace {

// A wait is slept in steps no longer than this, so that a stop is seen
// soon even on a sleeper that does not end at the stop itself.
constexpr std::chrono::milliseconds kStep(100);

}  // namespace

Bandwidth::Bandwidth(int64_t bytes_per_second, std::function<bool()> stopped,
                     base::Clock* clock, base::Sleeper* sleeper)
    : rate_(std::max<int64_t>(bytes_per_second, 0)),
      stopped_(std::move(stopped)),
      clock_(clock),
      sleeper_(sleeper ? sleeper : &own_sleeper_) {
  if (rate_ == 0) return;
  // A sixteenth of a second: pieces small enough for every waiter to get
  // its turn soon, and a bucket large enough that a sleep which overshoots
  // (a coarse system timer) costs no rate.
  int64_t sixteenth = std::max<int64_t>(rate_ / 16, 1);
  piece_ = static_cast<size_t>(
      std::min<int64_t>(sixteenth, static_cast<int64_t>(kMaxPiece)));
  burst_ = Span(sixteenth);
}

size_t Bandwidth::Take(size_t want) {
  if (rate_ == 0 || want == 0) return want;
  size_t bytes = 0;
  WaitUntil(Book(want, &bytes));
  return bytes;
}

base::Clock::TimePoint Bandwidth::Book(size_t want, size_t* bytes) {
  *bytes = rate_ == 0 ? want : std::min(want, piece_);
  if (rate_ == 0) return clock_->Now();
  std::lock_guard<std::mutex> lock(mu_);
  base::Clock::TimePoint now = clock_->Now();
  // Time no one drew on is saved only up to a full bucket.
  paid_ = std::max(paid_, now) + Span(static_cast<int64_t>(*bytes));
  // The bytes may go once the debt they leave fits in the bucket.
  return paid_ - burst_;
}

// The time the rate takes to pay for |bytes|, rounded up, so that the sum
// never runs ahead of the rate. In floating point: a rate may be as large as
// 64 bits hold.
std::chrono::nanoseconds Bandwidth::Span(int64_t bytes) const {
  double ns =
      std::ceil(static_cast<double>(bytes) * 1e9 / static_cast<double>(rate_));
  return std::chrono::nanoseconds(static_cast<int64_t>(ns));
}

void Bandwidth::WaitUntil(base::Clock::TimePoint at) {
  for (;;) {
    if (stopped_ && stopped_()) return;
    base::Clock::TimePoint now = clock_->Now();
    if (now >= at) return;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(at - now);
    sleeper_->SleepFor(std::min(left, kStep));
  }
}

}  // namespace transfer
