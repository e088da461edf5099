/*
 * Drives WaitForAssembly with scripted answers on a hand-set clock and a sleeper that records each
 * pause. It checks the doubling pauses, the give-up after ten minutes, the early end on kFailed
 * and on a stop, and the size rule of AssemblyWait.
 */
#include "nextcloud/assembly.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fake_time.h"

namespace nextcloud {
namespace {

constexpr std::chrono::minutes kTen(10);

// The fourth question answers kDone, so only the pauses between the four questions are recorded: 1
// s, 2 s and 4 s, each double the one before.
TEST(WaitForAssembly, AsksWithGrowingPausesUntilTheFileIsThere) {
  base::StopSignal never;
  fake_time::HandClock clock;
  fake_time::InstantSleeper sleeper(&clock);
  int asked = 0;
  EXPECT_EQ(
      WaitForAssembly(
          [&] { return ++asked == 4 ? Assembly::kDone : Assembly::kPending; },
          &clock, &sleeper, never, kTen),
      Assembly::kDone);
  using std::chrono::milliseconds;
  EXPECT_EQ(sleeper.sleeps,
            (std::vector<milliseconds>{milliseconds(1000), milliseconds(2000),
                                       milliseconds(4000)}));
}

TEST(WaitForAssembly, GivesUpAfterTenMinutes) {
  base::StopSignal never;
  fake_time::HandClock clock;
  fake_time::InstantSleeper sleeper(&clock);
  auto start = clock.Now();
  int asked = 0;
  EXPECT_EQ(WaitForAssembly(
                [&] {
                  ++asked;
                  return Assembly::kPending;
                },
                &clock, &sleeper, never, kTen),
            Assembly::kPending);
  // After the pauses of 1, 2, 4 and 8 s, 15 s have passed. The doubling then stops at 15 s, and
  // the 585 s left up to 600 s take 39 such pauses.
  EXPECT_EQ(clock.Now() - start, std::chrono::minutes(10));
  for (auto pause : sleeper.sleeps)
    EXPECT_LE(pause, std::chrono::milliseconds(15000));
  // After 1+2+4+8 s every 15 s up to 600 s; asked before each pause and at
  // the end.
  EXPECT_EQ(asked, 4 + 39 + 1);
}

TEST(WaitForAssembly, AFailedAssemblyEndsTheWaitAtOnce) {
  base::StopSignal never;
  fake_time::HandClock clock;
  fake_time::InstantSleeper sleeper(&clock);
  EXPECT_EQ(WaitForAssembly([] { return Assembly::kFailed; }, &clock, &sleeper,
                            never, kTen),
            Assembly::kFailed);
  // kFailed from the very first question ends the wait before any pause is taken.
  EXPECT_TRUE(sleeper.sleeps.empty());
}

// Ctrl+C in the wait ends it at once: no further question, no pause.
TEST(WaitForAssembly, AStopEndsTheWaitAtOnce) {
  base::StopSignal stop;
  fake_time::HandClock clock;
  fake_time::InstantSleeper sleeper(&clock);
  int asked = 0;
  EXPECT_EQ(WaitForAssembly(
                [&] {
                  // The stop is raised inside the third question, and the test expects no fourth
                  // question and exactly three recorded pauses.
                  if (++asked == 3) stop.Stop();
                  return Assembly::kPending;
                },
                &clock, &sleeper, stop, kTen),
            Assembly::kStopped);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(sleeper.sleeps.size(), 3u);
}

TEST(AssemblyWait, TenMinutesAndAMinuteForEveryFiveGiB) {
  const int64_t gib = int64_t{1} << 30;
  // 100 MiB is below 5 GiB and gets no extra minute. 200 GiB is 40 steps of 5 GiB, so the wait is
  // 10 + 40 = 50 minutes.
  EXPECT_EQ(AssemblyWait(100 << 20), std::chrono::minutes(10));
  EXPECT_EQ(AssemblyWait(5 * gib), std::chrono::minutes(11));
  EXPECT_EQ(AssemblyWait(200 * gib), std::chrono::minutes(50));
}

}  // namespace
}  // namespace nextcloud
