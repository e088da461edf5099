#include "base/clock.h"

namespace base {

namespace {

class SteadyClock : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
};

}  // namespace

Clock& SystemClock() {
  static SteadyClock clock;
  return clock;
}

void SystemSleeper::SleepFor(std::chrono::milliseconds span) {
  std::unique_lock<std::mutex> lock(mu_);
  wake_.wait_for(lock, span, [this] { return woken_; });
  woken_ = false;
}

void SystemSleeper::Wake() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    woken_ = true;
  }
  wake_.notify_all();
}

}  // namespace base
