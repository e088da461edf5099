#include "base/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace base {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Runs a sleep of an hour on its own thread and says whether it ended
// within a minute. A sleep that misses its wake fails the test instead of
// holding it for the hour; the thread is left to the end of the process.
bool SleepOfAnHourEnds(SystemSleeper* sleeper, std::promise<void>* started) {
  std::promise<void> ended;
  std::future<void> done = ended.get_future();
  std::thread([=, ended = std::move(ended)]() mutable {
    if (started) started->set_value();
    sleeper->SleepFor(hours(1));
    ended.set_value();
  }).detach();
  return done.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
}

// A Wake that comes before the sleep is kept for it, so that a timer thread
// told to stop just before it sleeps still stops.
TEST(SystemSleeper, AWakeBeforeTheSleepEndsIt) {
  static SystemSleeper sleeper;
  sleeper.Wake();
  EXPECT_TRUE(SleepOfAnHourEnds(&sleeper, nullptr));
}

// From another thread, as a timer thread is stopped: the Wake comes while
// the sleep is under way or just before it, and ends it either way.
TEST(SystemSleeper, AWakeFromAnotherThreadEndsTheSleep) {
  static SystemSleeper sleeper;
  std::promise<void> started;
  std::future<void> running = started.get_future();
  std::thread waker([&] {
    running.wait();
    sleeper.Wake();
  });
  EXPECT_TRUE(SleepOfAnHourEnds(&sleeper, &started));
  waker.join();
}

// A kept Wake ends one sleep, not every one after it.
TEST(SystemSleeper, AWakeIsUsedUpByTheSleepItEnds) {
  static SystemSleeper sleeper;
  sleeper.Wake();
  ASSERT_TRUE(SleepOfAnHourEnds(&sleeper, nullptr));
  const steady_clock::time_point before = steady_clock::now();
  sleeper.SleepFor(milliseconds(20));
  EXPECT_GE(steady_clock::now() - before, milliseconds(20));
}

}  // namespace
}  // namespace base
