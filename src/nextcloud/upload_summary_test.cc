/*
 * Drives UploadSummary with a hand-moved clock: Handle wraps Begin, a clock advance and End, so
 * each row's time is exactly the given span. The tests pin the full rendered text for every
 * outcome, when a summary is needed, and a run with nothing sent.
 */
#include "nextcloud/upload_summary.h"

#include <gtest/gtest.h>

#include "support/fake_time.h"

namespace nextcloud {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int64_t kMiB = int64_t{1} << 20;

class UploadSummaryTest : public ::testing::Test {
 protected:
  // Records a file that took |took| on the clock.
  void Handle(FileRow row, milliseconds took) {
    // Begin must come before the advance, or the span is not measured.
    summary_.Begin();
    clock_.Advance(took);
    summary_.End(std::move(row));
  }

  fake_time::HandClock clock_;
  UploadSummary summary_{&clock_};
};

TEST_F(UploadSummaryTest, RowsForEveryOutcomeThenTheTotals) {
  // 30 MiB in 3 s: 10 MiB/s.
  Handle({"backups/db1/db1.bak", 30 * kMiB, FileOutcome::kSent}, seconds(3));
  // 17 MiB with 10 MiB already held and one retry: 7 MiB sent in 1 s.
  Handle(
      {"backups/db2/база.bak", 17 * kMiB, FileOutcome::kResumed, 10 * kMiB, 1},
      seconds(1));
  // 61.5 s truncates to 0:01:01; nothing sent, so no speed.
  Handle({"backups/db3/db3.bak", 1024, FileOutcome::kSkipped},
         milliseconds(61500));
  // A stale row through Add: 76 hours old, no time shown.
  summary_.Add(
      {"backups/db4/old.bak", 2048, FileOutcome::kStale, 0, 0, hours(76)});
  // Size -1: a folder without files, shown with "-".
  summary_.Add({"backups/db5", -1, FileOutcome::kStale});
  ASSERT_TRUE(summary_.Needed());
  // Columns line up in display cells, Cyrillic names among them.
  EXPECT_EQ(
      summary_.Text(),
      "Итоги загрузки:\n"
      "Файл                  Размер   "
      "Итог                                              Время    Скорость\n"
      "backups/db1/db1.bak   30 MiB   "
      "отправлен                                         0:00:03  10 MiB/с\n"
      "backups/db2/база.bak  17 MiB   "
      "докачан, на сервере уже было 10 MiB, повторов: 1  0:00:01  7.0 MiB/с\n"
      "backups/db3/db3.bak   1.0 KiB  "
      "не изменился, пропущен                            0:01:01  -\n"
      "backups/db4/old.bak   2.0 KiB  "
      "устарел (возраст 3 д 4 ч), не отправлен           -        -\n"
      "backups/db5           -        "
      "устарел: в папке нет файлов                       -        -\n"
      // 37 MiB in the 4 s of the two files that sent anything.
      "Всего: файлов 5, время 0:01:05; отправлено 37 MiB, в среднем 9.3 "
      "MiB/с; докачано 1; пропущено без изменений 1; устарело 2");
}

TEST_F(UploadSummaryTest, NeededUnlessOneFileWasSimplySent) {
  // An empty summary is not needed.
  EXPECT_FALSE(summary_.Needed());  // nothing handled
  Handle({"a.bak", 10, FileOutcome::kSent}, seconds(1));
  EXPECT_FALSE(summary_.Needed());

  struct {
    const char* name;
    FileRow row;
  } cases[] = {
      {"skip", {"a.bak", 10, FileOutcome::kSkipped}},
      {"resume", {"a.bak", 10, FileOutcome::kResumed, 5}},
      {"retry", {"a.bak", 10, FileOutcome::kSent, 0, 2}},
      {"stale", {"a.bak", 10, FileOutcome::kStale}},
  };
  for (const auto& c : cases) {
    // Each case alone in a fresh summary, so only the row's own content decides.
    UploadSummary one(&clock_);
    one.Add(c.row);
    EXPECT_TRUE(one.Needed()) << c.name;
  }
  UploadSummary two(&clock_);
  two.Add({"a.bak", 10, FileOutcome::kSent});
  two.Add({"b.bak", 10, FileOutcome::kSent});
  EXPECT_TRUE(two.Needed());
}

TEST_F(UploadSummaryTest, NothingSentHasNoSpeed) {
  // No time and no bytes: "-" for speed and no average in the totals.
  Handle({"a.bak", 10, FileOutcome::kSkipped}, seconds(0));
  EXPECT_EQ(summary_.Text(),
            "Итоги загрузки:\n"
            "Файл   Размер  Итог                    Время    Скорость\n"
            "a.bak  10 B    не изменился, пропущен  0:00:00  -\n"
            "Всего: файлов 1, время 0:00:00; отправлено 0 B; пропущено без "
            "изменений 1");
}

}  // namespace
}  // namespace nextcloud
