#include "base/stop_signal.h"

#include <algorithm>
#include <utility>

namespace base {

StopSignal::StopSignal(std::function<bool()> outside)
    : outside_(std::move(outside)) {}

StopSignal::StopSignal(const StopSignal* parent) : parent_(parent) {}

void StopSignal::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
  }
  changed_.notify_all();
}

bool StopSignal::Stopped() const {
  return stopped_ || (outside_ && outside_()) ||
         (parent_ && parent_->Stopped());
}

bool StopSignal::WaitFor(std::chrono::milliseconds span) const {
  const auto end = std::chrono::steady_clock::now() + span;
  std::unique_lock<std::mutex> lock(mu_);
  while (!Stopped()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return true;
    changed_.wait_until(lock, std::min(end, now + kLook));
  }
  return false;
}

void StopSleeper::SleepFor(std::chrono::milliseconds span) {
  if (stop_->Stopped()) return;
  if (inner_) {
    inner_->SleepFor(span);
    return;
  }
  (void)stop_->WaitFor(span);
}

void StopSleeper::Wake() {
  if (inner_) inner_->Wake();
}

}  // namespace base
