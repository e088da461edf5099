/*
 * Checks ParseMaxAge against accepted and refused limits, including the exact refusal text and the
 * zeroed result. It then checks that AgeText drops seconds, where the staleness boundary of
 * IsStale lies, and the layout of the stale-folders error.
 */
#include "nextcloud/backup_age.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace nextcloud {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

TEST(BackupAgeTest, ReadsLimits) {
  struct {
    const char* text;
    seconds want;
  } cases[] = {
      {"", seconds(0)},    {"  ", seconds(0)},     {"26h", hours(26)},
      {"3d", hours(72)},   {"90m", minutes(90)},   {"1d12h", hours(36)},
      {" 2D ", hours(48)}, {"1h30m", minutes(90)}, {"36500d", hours(876000)},
  };
  for (const auto& c : cases) {
    // Starting at -1 shows that ParseMaxAge always writes the result, and writes zero for blank
    // text too.
    seconds age(-1);
    EXPECT_FALSE(ParseMaxAge(c.text, &age)) << c.text;
    EXPECT_EQ(age, c.want) << c.text;
  }
}

TEST(BackupAgeTest, RefusesMalformedLimits) {
  // Each is refused for its own reason: no unit, no number, an unknown unit, a blank inside, a
  // sign or a dot, a zero sum, trailing digits, or a value past 36500 days.
  for (const char* text : {"26", "h", "3x", "3 d", "-3d", "1.5d", "0h", "0d0m",
                           "3d12", "36501d", "99999999999999999999d", "3s"}) {
    seconds age(-1);
    base::Error err = ParseMaxAge(text, &age);
    ASSERT_TRUE(err) << text;
    EXPECT_EQ(err.Message(),
              "Неверный допустимый возраст копий --max-age "
              "(nextcloud.upload.maxAge) " +
                  base::Quote(text) +
                  ": укажите целое число больше нуля с единицей m (минуты), h "
                  "(часы) или d (сутки), например 26h, 3d или 1d12h; пусто - "
                  "не проверять");
    // A refusal leaves zero, not the -1 set before the call.
    EXPECT_EQ(age, seconds(0)) << text;
  }
}

TEST(BackupAgeTest, AgeText) {
  EXPECT_EQ(AgeText(seconds(0)), "0 мин");
  EXPECT_EQ(AgeText(seconds(59)), "0 мин");
  EXPECT_EQ(AgeText(minutes(5)), "5 мин");
  EXPECT_EQ(AgeText(hours(26)), "1 д 2 ч");
  EXPECT_EQ(AgeText(hours(76) + minutes(12) + seconds(40)), "3 д 4 ч 12 мин");
}

TEST(BackupAgeTest, StaleOnlyBeyondTheLimit) {
  // At exactly 26 h the file is not stale; one second older, it is.
  const int64_t now = 1704067200;
  const int64_t limit = seconds(hours(26)).count();
  seconds age;
  EXPECT_FALSE(IsStale(now - limit, now, hours(26), &age));
  EXPECT_EQ(age, hours(26));
  EXPECT_TRUE(IsStale(now - limit - 1, now, hours(26), &age));
  EXPECT_EQ(age, hours(26) + seconds(1));
  // A file 600 s ahead of now gets age zero and stays fresh even under a one-minute limit.
  EXPECT_FALSE(IsStale(now + 600, now, minutes(1), &age));  // from the future
  EXPECT_EQ(age, seconds(0));
}

TEST(BackupAgeTest, StaleFoldersText) {
  // 76 h prints as "3 д 4 ч" with no minute part, and an empty newest name prints the no-file
  // text.
  EXPECT_EQ(StaleFoldersText({{"D:\\b\\db2", "D:\\b\\db2\\x.bak", hours(76)},
                              {"D:\\b\\db3", "", seconds(0)}},
                             "26h"),
            "Резервные копии не обновляются: самый актуальный файл старше 26h\n"
            "Папка D:\\b\\db2: файл D:\\b\\db2\\x.bak, возраст 3 д 4 ч\n"
            "Папка D:\\b\\db3: нет ни одного файла");
}

}  // namespace
}  // namespace nextcloud
