#include "base/stop_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace base {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

// Waits an hour on |signal| on a thread of its own, and says whether the
// wait ended within a minute once |stop| ran; a lost stop fails the test
// instead of holding it for the hour (the thread is left to the process).
bool HourWaitEndsAfter(std::shared_ptr<StopSignal> signal,
                       const std::function<void()>& stop) {
  auto ended = std::make_shared<std::promise<bool>>();
  std::future<bool> done = ended->get_future();
  auto started = std::make_shared<std::promise<void>>();
  std::future<void> running = started->get_future();
  std::thread([signal, ended, started] {
    started->set_value();
    ended->set_value(signal->WaitFor(hours(1)));
  }).detach();
  running.wait();
  stop();
  return done.wait_for(std::chrono::minutes(1)) == std::future_status::ready &&
         !done.get();
}

TEST(StopSignal, AStopEndsAWaitUnderWay) {
  auto signal = std::make_shared<StopSignal>();
  EXPECT_TRUE(HourWaitEndsAfter(signal, [&] { signal->Stop(); }));
  EXPECT_TRUE(signal->Stopped());
}

TEST(StopSignal, TheParentsStopEndsTheChildsWait) {
  static StopSignal parent;
  auto child = std::make_shared<StopSignal>(&parent);
  EXPECT_TRUE(HourWaitEndsAfter(child, [&] { parent.Stop(); }));
}

// A signal handler only records the interruption; the wait sees it.
TEST(StopSignal, AnInterruptionFromOutsideEndsTheWait) {
  static std::atomic<bool> caught = false;
  auto signal = std::make_shared<StopSignal>([] { return caught.load(); });
  EXPECT_TRUE(HourWaitEndsAfter(signal, [] { caught = true; }));
}

TEST(StopSignal, AChildsStopLeavesTheParentRunning) {
  StopSignal parent;
  StopSignal child(&parent);
  child.Stop();
  EXPECT_TRUE(child.Stopped());
  EXPECT_FALSE(parent.Stopped());
}

TEST(StopSignal, AWaitOfAStoppedSignalReturnsAtOnce) {
  StopSignal signal;
  signal.Stop();
  EXPECT_FALSE(signal.WaitFor(hours(1)));
}

// A test's sleeper gets the pauses, as long as the signal runs.
TEST(StopSleeper, HandsPausesToTheInnerSleeperUntilStopped) {
  struct Recording : Sleeper {
    void SleepFor(milliseconds span) override { pauses.push_back(span); }
    void Wake() override {}
    std::vector<milliseconds> pauses;
  } inner;
  StopSignal signal;
  StopSleeper sleeper(&signal, &inner);
  sleeper.SleepFor(milliseconds(1500));
  signal.Stop();
  sleeper.SleepFor(milliseconds(2000));
  EXPECT_EQ(inner.pauses, std::vector<milliseconds>{milliseconds(1500)});
}

}  // namespace
}  // namespace base
