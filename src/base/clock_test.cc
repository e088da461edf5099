#include "base/clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace base {
namespace {

// Both orders end a sleep of an hour at once: a Wake that comes first is
// kept for the next sleep, so a timer thread cannot miss its stop.
TEST(SystemSleeper, WakeEndsTheSleepUnderWayOrTheNextOne) {
  SystemSleeper sleeper;
  sleeper.Wake();
  sleeper.SleepFor(std::chrono::hours(1));

  std::thread sleeping([&] { sleeper.SleepFor(std::chrono::hours(1)); });
  sleeper.Wake();
  sleeping.join();
}

TEST(SystemClock, MovesForward) {
  const Clock::TimePoint before = SystemClock().Now();
  EXPECT_GE(SystemClock().Now(), before);
}

}  // namespace
}  // namespace base
