#include "transfer/bandwidth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/fake_time.h"

namespace transfer {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;

// Seconds of |clock| since |start|.
double Seconds(fake_time::HandClock* clock, base::Clock::TimePoint start) {
  return std::chrono::duration<double>(clock->Now() - start).count();
}

// A sleeper that moves the clock on by each sleep, from any thread.
class AdvancingSleeper : public base::Sleeper {
 public:
  explicit AdvancingSleeper(fake_time::HandClock* clock) : clock_(clock) {}
  void SleepFor(milliseconds span) override { clock_->Advance(span); }
  void Wake() override {}

 private:
  fake_time::HandClock* clock_;
};

struct RateCase {
  int64_t rate;
  size_t piece;  // the most one take gives
};

class BandwidthRate : public testing::TestWithParam<RateCase> {};

// One reader that always wants more gets the rate, never more than a
// bucket ahead of it at any moment, and no more than a piece at a time.
TEST_P(BandwidthRate, OneGreedyReaderGetsTheRate) {
  const RateCase& c = GetParam();
  fake_time::HandClock clock;
  fake_time::InstantSleeper sleeper(&clock);
  Bandwidth budget(c.rate, {}, &clock, &sleeper);
  EXPECT_EQ(budget.Piece(), c.piece);
  const base::Clock::TimePoint start = clock.Now();
  const double bucket = static_cast<double>(std::max<int64_t>(c.rate / 16, 1));
  double taken = 0;
  while (clock.Now() - start < seconds(20)) {
    size_t got = budget.Take(size_t{1} << 30);
    ASSERT_GE(got, 1u);
    ASSERT_LE(got, c.piece);
    taken += static_cast<double>(got);
    ASSERT_LE(taken, static_cast<double>(c.rate) * Seconds(&clock, start) +
                         bucket + 1);
  }
  double rate = taken / Seconds(&clock, start);
  EXPECT_NEAR(rate, static_cast<double>(c.rate),
              0.01 * static_cast<double>(c.rate) + 1);
  // Sleeps are short, so that a stop is seen soon.
  for (milliseconds sleep : sleeper.sleeps) EXPECT_LE(sleep, milliseconds(100));
}

INSTANTIATE_TEST_SUITE_P(
    Rates, BandwidthRate,
    testing::Values(RateCase{1, 1}, RateCase{100, 6}, RateCase{kKiB, 64},
                    RateCase{512 * kKiB, 32 * kKiB},
                    RateCase{3 * kMiB, size_t{64} * 1024},
                    RateCase{1024 * kMiB, size_t{64} * 1024}));

TEST(Bandwidth, AnIdleBudgetSavesNoMoreThanABucket) {
  fake_time::HandClock clock;
  fake_time::InstantSleeper sleeper(&clock);
  Bandwidth budget(1600, {}, &clock, &sleeper);  // a bucket of 100 bytes
  budget.Take(10000);
  clock.Advance(std::chrono::minutes(10));
  sleeper.sleeps.clear();
  size_t at_once = 0;
  while (sleeper.sleeps.empty()) at_once += budget.Take(10000);
  // The take that slept is the first beyond the bucket.
  EXPECT_EQ(at_once, 200u);
}

TEST(Bandwidth, WithoutALimitEverythingGoesAtOnce) {
  fake_time::HandClock clock;
  fake_time::InstantSleeper sleeper(&clock);
  Bandwidth budget(0, {}, &clock, &sleeper);
  EXPECT_EQ(budget.Take(size_t{1} << 30), size_t{1} << 30);
  EXPECT_TRUE(sleeper.sleeps.empty());
}

// Sixteen readers at 1 KiB/s, each asking for more than a piece in turn:
// each is served in the order it came, and none waits more than a second
// for its piece, far within the two minutes after which a connection that
// moves nothing counts as stalled.
TEST(Bandwidth, WaitingReadersAreServedInTurnWithinASecond) {
  fake_time::HandClock clock;
  fake_time::InstantSleeper sleeper(&clock);
  Bandwidth budget(kKiB, {}, &clock, &sleeper);
  for (int round = 0; round < 5; ++round) {
    base::Clock::TimePoint now = clock.Now();
    base::Clock::TimePoint last = now;
    for (int reader = 0; reader < 16; ++reader) {
      size_t bytes = 0;
      base::Clock::TimePoint at = budget.Book(kMaxPiece, &bytes);
      EXPECT_EQ(bytes, 64u);
      EXPECT_GE(at, last);
      EXPECT_LE(at - now, seconds(1));
      last = at;
    }
    clock.Advance(seconds(1));
  }
}

TEST(Bandwidth, AStopEndsTheWaitAtOnce) {
  fake_time::HandClock clock;
  fake_time::InstantSleeper sleeper(&clock);
  bool stopped = false;
  Bandwidth budget(
      16, [&] { return stopped; }, &clock, &sleeper);
  budget.Take(1);  // the bucket: the next byte waits a sixteenth of a second
  budget.Take(1);
  ASSERT_FALSE(sleeper.sleeps.empty());
  sleeper.sleeps.clear();
  stopped = true;
  // Far beyond the bucket: a hundred bytes would wait six seconds.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(budget.Take(1), 1u);
  EXPECT_TRUE(sleeper.sleeps.empty());
}

TEST(Bandwidth, AStopIsSeenBetweenTheStepsOfALongWait) {
  fake_time::HandClock clock;
  fake_time::InstantSleeper sleeper(&clock);
  int asked = 0;
  // At 1 B/s the second byte waits a whole second: ten steps, were it not
  // for the stop at the fourth look.
  Bandwidth budget(
      1, [&] { return ++asked > 3; }, &clock, &sleeper);
  budget.Take(1);
  asked = 0;
  budget.Take(1);
  EXPECT_EQ(sleeper.sleeps, std::vector<milliseconds>(3, milliseconds(100)));
}

// Readers on several threads share one budget: each gets what it asked for,
// and together no more than the rate allows.
TEST(Bandwidth, ReadersOnSeveralThreadsShareTheRate) {
  fake_time::HandClock clock;
  AdvancingSleeper sleeper(&clock);
  const int64_t rate = 3 * kMiB;
  Bandwidth budget(rate, {}, &clock, &sleeper);
  const base::Clock::TimePoint start = clock.Now();
  const int64_t each = 4 * kMiB;
  std::atomic<int64_t> taken = 0;
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      for (int64_t mine = 0; mine < each;) {
        auto got = static_cast<int64_t>(budget.Take(
            static_cast<size_t>(std::min(each - mine, 256 * kKiB))));
        mine += got;
        taken += got;
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(taken.load(), 4 * each);
  // Every sleeper moved the one clock, so it ran at least as fast as real
  // time would: the bound holds all the more.
  EXPECT_LE(static_cast<double>(taken),
            static_cast<double>(rate) * Seconds(&clock, start) +
                static_cast<double>(rate / 16));
}

}  // namespace
}  // namespace transfer
