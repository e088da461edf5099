/*
 * Tests of Pacer on a hand-driven clock and an instant sleeper built on that clock, which records
 * every pause in sleeps instead of waiting. Retry and Later make tries the way a judgement would
 * leave them. Each test checks the pause sequence, the verdict of Again, the error it sets when it
 * gives up, and the lines found in logs/output.log.
 */
#include "webdav/pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/platform.h"
#include "support/fake_time.h"
#include "support/scratch_folder.h"

namespace webdav {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The scratch working folder gives the tests a place for logs/output.log, and the tests read that
// file to check the announcements.
class PacerTest : public testing::Test {
 protected:
  // The working folder, where the messages' log files go.
  scratch::WorkingFolder folder_{"pacer"};

  // A pacer allowing |retries|, waiting up to |maintenance| for a server
  // in maintenance.
  Pacer Make(int64_t retries,
             std::chrono::minutes maintenance = std::chrono::minutes(0)) {
    // No tally and no announce are passed, so every announcement goes to the log under "[Тест]".
    return Pacer({retries, maintenance}, &sleeper_, &clock_, "[Тест]");
  }

  fake_time::HandClock clock_;
  fake_time::InstantSleeper sleeper_{&clock_};
};

// An asked pause of 0 means the server asked for no pause, so the pacer's own sequence applies.
http::Try Later(http::Verdict verdict, const std::string& cause,
                seconds asked = seconds(0)) {
  http::Try t;
  t.verdict = verdict;
  t.cause = cause;
  t.asked = asked;
  return t;
}

bool Retry(Pacer* pacer, const std::string& cause, seconds asked = seconds(0)) {
  http::Try t = Later(http::Verdict::kRetry, cause, asked);
  return pacer->Again(&t);
}

TEST_F(PacerTest, PausesDoubleUpToAMinuteUntilTheRetriesAreSpent) {
  Pacer pacer = Make(8);
  // Eight retries are granted, the ninth is refused, and Made stays at 8: the pauses double from 1
  // s, and the seventh and eighth are capped at 60 s.
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(Retry(&pacer, "обрыв связи"));
  EXPECT_FALSE(Retry(&pacer, "обрыв связи"));
  EXPECT_EQ(pacer.Made(), 8);
  const std::vector<milliseconds> expected = {
      seconds(1),  seconds(2),  seconds(4),  seconds(8),
      seconds(16), seconds(32), seconds(60), seconds(60)};
  EXPECT_EQ(sleeper_.sleeps, expected);
}

TEST_F(PacerTest, TheServersPauseWinsWithinTheBound) {
  Pacer pacer = Make(3);
  EXPECT_TRUE(Retry(&pacer, "сервер ответил 503", seconds(7)));
  // The server's 600 s is over the bound, so the pause is 60 s.
  EXPECT_TRUE(Retry(&pacer, "сервер ответил 503", seconds(600)));
  EXPECT_EQ(sleeper_.sleeps,
            (std::vector<milliseconds>{seconds(7), seconds(60)}));
}

TEST_F(PacerTest, NoRetriesAllowedMeansNone) {
  Pacer pacer = Make(0);
  EXPECT_FALSE(Retry(&pacer, "обрыв связи"));
  EXPECT_TRUE(sleeper_.sleeps.empty());
}

TEST_F(PacerTest, EachRetryIsAnnouncedWithItsCause) {
  Pacer pacer = Make(3);
  Retry(&pacer, "сервер ответил 503");
  std::string line;
  // The first line of the log is the first retry's announcement, including the total from the
  // rules.
  std::getline(std::ifstream("logs/output.log"), line);
  EXPECT_NE(line.find("[Тест][Инфо]"), std::string::npos) << line;
  EXPECT_NE(line.find("Временная ошибка: сервер ответил 503. Повтор 1 из 3 "
                      "через 1 с"),
            std::string::npos)
      << line;
}

// The waits have their own bounds, apart from the retries: none of them is
// used up by a wait.
TEST_F(PacerTest, MaintenanceIsLookedAtEveryMinuteUpToItsLimit) {
  // Zero retries are allowed, yet maintenance is still waited out: the waits are bounded by time
  // alone.
  Pacer pacer = Make(0, std::chrono::minutes(2));
  http::Try t = Later(http::Verdict::kMaintenance, "обслуживание");
  EXPECT_TRUE(pacer.Again(&t));
  EXPECT_TRUE(pacer.Again(&t));
  // By the third look two 60 s pauses have passed, which meets the 2 minute limit, so Again fails
  // and sets the error.
  EXPECT_FALSE(pacer.Again(&t));
  EXPECT_EQ(t.err.Message(),
            "сервер в режиме обслуживания дольше 2 мин (--maintenance-wait)");
  EXPECT_EQ(sleeper_.sleeps,
            (std::vector<milliseconds>{seconds(60), seconds(60)}));
  std::ifstream log("logs/output.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("Сервер в режиме обслуживания: ждём до 2 мин, "
                      "повторяя запрос раз в минуту"),
            std::string::npos)
      << text;
}

TEST_F(PacerTest, NoMaintenanceWaitFailsAtOnce) {
  Pacer pacer = Make(3, std::chrono::minutes(0));
  http::Try t = Later(http::Verdict::kMaintenance, "обслуживание");
  EXPECT_FALSE(pacer.Again(&t));
  EXPECT_NE(t.err.Message().find("--maintenance-wait 0"), std::string::npos);
  EXPECT_TRUE(sleeper_.sleeps.empty());
}

TEST_F(PacerTest, ALockIsWaitedForWithLongerPausesUpToAnHour) {
  Pacer pacer = Make(3);
  http::Try t = Later(http::Verdict::kLocked, "сервер ответил кодом 423");
  // The loop runs until the lock's time bound ends it.
  while (pacer.Again(&t)) {
  }
  EXPECT_EQ(t.err.Message(),
            "файл на сервере заблокирован (код 423) дольше 60 мин");
  milliseconds total(0);
  for (milliseconds pause : sleeper_.sleeps) total += pause;
  // The pauses add up to exactly the hour because the last one is trimmed.
  EXPECT_EQ(total, std::chrono::minutes(60));
  EXPECT_EQ(sleeper_.sleeps[0], seconds(5));
  EXPECT_EQ(*std::max_element(sleeper_.sleeps.begin(), sleeper_.sleeps.end()),
            seconds(300));
  // Lock waits count as no retries.
  EXPECT_EQ(pacer.Made(), 0);
}

}  // namespace
}  // namespace webdav
