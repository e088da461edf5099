// Time that moves only when a test says so: a hand-moved clock, sleepers
// that return at once (recording each sleep, with or without moving the
// clock) for code that sleeps on its own thread, and one that
// holds a timer thread asleep until the test lets its period pass.
#ifndef TARVIK_TESTS_SUPPORT_FAKE_TIME_H_
#define TARVIK_TESTS_SUPPORT_FAKE_TIME_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/clock.h"

namespace fake_time {

class HandClock : public base::Clock {
 public:
  TimePoint Now() override {
    std::lock_guard<std::mutex> lock(mu_);
    return now_;
  }
  void Advance(std::chrono::milliseconds span) {
    std::lock_guard<std::mutex> lock(mu_);
    now_ += span;
  }

 private:
  std::mutex mu_;
  TimePoint now_{};
};

// Each sleep returns at once and is recorded; for code that reads no clock.
class RecordingSleeper : public base::Sleeper {
 public:
  void SleepFor(std::chrono::milliseconds span) override {
    pauses.push_back(span);
  }
  void Wake() override {}

  std::vector<std::chrono::milliseconds> pauses;
};

// Each sleep returns at once, moves |clock| on by its span and is recorded.
class InstantSleeper : public base::Sleeper {
 public:
  explicit InstantSleeper(HandClock* clock) : clock_(clock) {}
  void SleepFor(std::chrono::milliseconds span) override {
    sleeps.push_back(span);
    clock_->Advance(span);
  }
  void Wake() override {}

  std::vector<std::chrono::milliseconds> sleeps;

 private:
  HandClock* clock_;
};

// A sleep lasts until the test calls Elapse (the span passes: |clock| moves
// on by it) or someone calls Wake.
class SteppedSleeper : public base::Sleeper {
 public:
  explicit SteppedSleeper(HandClock* clock) : clock_(clock) {}

  void SleepFor(std::chrono::milliseconds span) override {
    std::unique_lock<std::mutex> lock(mu_);
    if (!woken_) {
      asleep_ = true;
      ++sleeps_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return woken_ || elapse_; });
      asleep_ = false;
      if (elapse_) {
        elapse_ = false;
        clock_->Advance(span);
      }
    }
    woken_ = false;
    changed_.notify_all();
  }

  void Wake() override {
    std::lock_guard<std::mutex> lock(mu_);
    woken_ = true;
    changed_.notify_all();
  }

  // Waits for a sleep, lets its span pass, and returns once the sleeper has
  // gone to sleep again: whatever the sleeping thread did in between is
  // done. False when that did not happen within a minute (a hung thread).
  bool Elapse() {
    std::unique_lock<std::mutex> lock(mu_);
    if (!Await(lock, [this] { return asleep_; })) return false;
    const uint64_t sleep = sleeps_;
    elapse_ = true;
    changed_.notify_all();
    return Await(lock, [&] { return asleep_ && sleeps_ > sleep; });
  }

 private:
  template <typename Ready>
  bool Await(std::unique_lock<std::mutex>& lock, Ready ready) {
    return changed_.wait_for(lock, std::chrono::minutes(1), ready);
  }

  HandClock* clock_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool asleep_ = false;
  bool woken_ = false;
  bool elapse_ = false;
  uint64_t sleeps_ = 0;
};

}  // namespace fake_time

#endif  // TARVIK_TESTS_SUPPORT_FAKE_TIME_H_
