/*
 * Turns the age limit from the settings into seconds and writes an age back as days, hours and
 * minutes. It also decides whether a file's time is past the limit and builds the error text that
 * lists the stale folders. ParseMaxAge and IsStale give the seconds that AgeText and
 * StaleFoldersText print.
 */
#include "nextcloud/backup_age.h"

#include <cctype>

#include "base/text.h"

namespace nextcloud {

namespace {

// Beyond a century a limit is a typing error, and the sums stay far from
// overflowing.
constexpr int64_t kLongestLimit = int64_t{36500} * 24 * 3600;

// Maps a unit letter in either case to its seconds. Any other character, such as 's' or a blank,
// gives 0, which ParseMaxAge refuses.
int64_t UnitSeconds(char unit) {
  switch (unit) {
    case 'm':
    case 'M':
      return 60;
    case 'h':
    case 'H':
      return 3600;
    case 'd':
    case 'D':
      return int64_t{24} * 3600;
  }
  return 0;
}

}  // namespace

// Each part is digits followed by one unit letter, and the parts are summed: "1d12h" is 86400 +
// 43200 = 129600 s. Because *age is zeroed first, every refusal leaves 0.
base::Error ParseMaxAge(const std::string& text, std::chrono::seconds* age) {
  *age = std::chrono::seconds(0);
  std::string value = base::TrimSpace(text);
  if (value.empty()) return base::Error();
  auto invalid = [&] {
    return base::Error(
        "Неверный допустимый возраст копий --max-age "
        "(nextcloud.upload.maxAge) " +
        base::Quote(text) +
        ": укажите целое число больше нуля с единицей m (минуты), h (часы) "
        "или d (сутки), например 26h, 3d или 1d12h; пусто - не проверять");
  };
  int64_t total = 0;
  size_t at = 0;
  while (at < value.size()) {
    int64_t number = 0;
    size_t digits = 0;
    while (at < value.size() &&
           std::isdigit(static_cast<unsigned char>(value[at]))) {
      number = number * 10 + (value[at] - '0');
      // Checking after each digit stops "99999999999999999999d" long before int64 overflows. It
      // also keeps number * unit far within range.
      if (number > kLongestLimit) return invalid();
      ++at;
      ++digits;
    }
    // Finding no digits catches "h", "-3d" and the dot of "1.5d". Digits at the end with no unit
    // after them catch "26" and "3d12".
    if (digits == 0 || at == value.size()) return invalid();
    int64_t unit = UnitSeconds(value[at++]);
    if (unit == 0) return invalid();
    total += number * unit;
    // "36500d" is exactly the limit and passes; "36501d" is one day over and is refused.
    if (total > kLongestLimit) return invalid();
  }
  // Zero means no limit only when the text is blank, so "0h" and "0d0m" are refused.
  if (total == 0) return invalid();
  *age = std::chrono::seconds(total);
  return base::Error();
}

std::string AgeText(std::chrono::seconds age) {
  // Seconds are dropped first: 76 h 12 min 40 s is 4572 minutes, which gives 3 d, 4 h and 12 min.
  int64_t minutes = age.count() / 60;
  int64_t days = minutes / (int64_t{24} * 60);
  int64_t hours = minutes / 60 % 24;
  minutes %= 60;
  std::vector<std::string> parts;
  if (days > 0) parts.push_back(std::to_string(days) + " д");
  if (hours > 0) parts.push_back(std::to_string(hours) + " ч");
  // A zero minute part is shown only when nothing else is. So an age below a minute reads "0 мин",
  // and 26 h reads "1 д 2 ч".
  if (minutes > 0 || parts.empty())
    parts.push_back(std::to_string(minutes) + " мин");
  return base::Join(parts, " ");
}

bool IsStale(int64_t mtime, int64_t now, std::chrono::seconds limit,
             std::chrono::seconds* age) {
  *age = std::chrono::seconds(now > mtime ? now - mtime : 0);
  // The test is strictly greater, so a file exactly at the limit is not stale. An mtime in the
  // future gives an age of 0.
  return *age > limit;
}

std::string StaleFoldersText(const std::vector<StaleFolder>& stale,
                             const std::string& limit) {
  std::string text =
      "Резервные копии не обновляются: самый актуальный файл "
      "старше " +
      base::TrimSpace(limit);
  for (const StaleFolder& f : stale) {
    text += "\nПапка " + f.folder + ": ";
    text += f.newest.empty()
                ? std::string("нет ни одного файла")
                : "файл " + f.newest + ", возраст " + AgeText(f.age);
  }
  return text;
}

}  // namespace nextcloud
