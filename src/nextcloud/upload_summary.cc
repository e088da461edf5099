/*
 * Collects one row per handled file and renders the rows as an aligned table followed by a totals
 * line. Begin notes the clock and End stamps its row with the time since then, so each End must
 * follow its own Begin; Add keeps a row without timing it. Text turns each row into five cells
 * with SentBytes, OutcomeText, DurationText and SpeedText, sums bytes and times, and counts
 * outcomes by their enum value. Needed tells whether the table is worth printing at all.
 */
#include "nextcloud/upload_summary.h"

#include <algorithm>
#include <cstdio>

#include "base/text.h"
#include "nextcloud/backup_age.h"
#include "transfer/upload_progress.h"

namespace nextcloud {

namespace {

using std::chrono::milliseconds;

// "1:02:03": hours, minutes and seconds, rounded down.
std::string DurationText(milliseconds span) {
  // Truncates to whole seconds: 61500 ms gives "0:01:01". Hours are not wrapped.
  long long s = span.count() / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60,
                s % 60);
  return text;
}

std::string SpeedText(int64_t bytes, milliseconds span) {
  // "-" when nothing was sent or no time passed, which also keeps the division off zero.
  if (bytes <= 0 || span.count() <= 0) return "-";
  // Bytes per second: 7 MiB in 1000 ms gives 7 MiB/s.
  return transfer::FormatUploadSize(bytes * 1000 / span.count()) + "/с";
}

// Only what this run sent: a resumed file counts its size minus what the server held, and skipped,
// stale and failed files count 0.
int64_t SentBytes(const FileRow& row) {
  switch (row.outcome) {
    case FileOutcome::kSent:
      return row.size;
    case FileOutcome::kResumed:
      return row.size - row.resumed_bytes;
    default:
      return 0;
  }
}

std::string OutcomeText(const FileRow& row) {
  std::string text;
  switch (row.outcome) {
    case FileOutcome::kSent:
      text = "отправлен";
      break;
    case FileOutcome::kResumed:
      text = "докачан, на сервере уже было " +
             transfer::FormatUploadSize(row.resumed_bytes);
      break;
    case FileOutcome::kSkipped:
      text = "не изменился, пропущен";
      break;
    case FileOutcome::kStale:
      // A negative size marks a folder without files.
      text = row.size < 0
                 ? "устарел: в папке нет файлов"
                 : "устарел (возраст " + AgeText(row.age) + "), не отправлен";
      break;
    case FileOutcome::kFailed:
      text = "ошибка: " + row.cause;
      break;
  }
  // These notes follow any outcome.
  if (row.unchecked) text += ", не проверен: сервер не отвечает на PROPFIND";
  if (row.retries > 0) text += ", повторов: " + std::to_string(row.retries);
  return text;
}

// Columns padded to their widest cell (in display cells, so that Cyrillic
// names line up), two blanks apart; the last one is not padded.
std::string Table(const std::vector<std::vector<std::string>>& lines) {
  std::vector<size_t> widths;
  for (const auto& cells : lines) {
    // Widths grow to the longest row, so rows with fewer cells still work.
    widths.resize(std::max(widths.size(), cells.size()));
    for (size_t i = 0; i < cells.size(); ++i)
      widths[i] = std::max(widths[i], base::DisplayWidth(cells[i]));
  }
  std::string out;
  for (const auto& cells : lines) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
      line += cells[i];
      if (i + 1 < cells.size())
        line += std::string(widths[i] - base::DisplayWidth(cells[i]) + 2, ' ');
    }
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

}  // namespace

void UploadSummary::End(FileRow row) {
  row.took = std::chrono::duration_cast<milliseconds>(clock_->Now() - began_);
  rows_.push_back(std::move(row));
}

bool UploadSummary::Needed() const {
  // Two or more rows always need it; a single row needs it only when it is not a plain send or was
  // retried; no rows, none.
  if (rows_.size() > 1) return true;
  return std::any_of(rows_.begin(), rows_.end(), [](const FileRow& row) {
    return row.outcome != FileOutcome::kSent || row.retries > 0;
  });
}

std::string UploadSummary::Text() const {
  std::vector<std::vector<std::string>> lines = {
      {"Файл", "Размер", "Итог", "Время", "Скорость"}};
  int64_t sent = 0;
  milliseconds total(0), sending(0);
  // Indexed by the enum's value; five slots for five outcomes.
  int counts[5] = {0, 0, 0, 0, 0};
  for (const FileRow& row : rows_) {
    int64_t bytes = SentBytes(row);
    bool timed = row.outcome != FileOutcome::kStale;
    lines.push_back({row.file,
                     row.size < 0 ? "-" : transfer::FormatUploadSize(row.size),
                     OutcomeText(row), timed ? DurationText(row.took) : "-",
                     SpeedText(bytes, row.took)});
    sent += bytes;
    total += row.took;
    // Only rows that sent bytes add to the average's time: 37 MiB over 3 s + 1 s, leaving out a
    // 61.5 s skip.
    if (bytes > 0) sending += row.took;
    ++counts[static_cast<int>(row.outcome)];
  }
  std::string totals = "Всего: файлов " + std::to_string(rows_.size()) +
                       ", время " + DurationText(total) + "; отправлено " +
                       transfer::FormatUploadSize(sent);
  if (sent > 0) totals += ", в среднем " + SpeedText(sent, sending);
  auto count = [&](FileOutcome outcome, const char* label) {
    int n = counts[static_cast<int>(outcome)];
    if (n > 0) totals += std::string("; ") + label + " " + std::to_string(n);
  };
  // Sent files get no count of their own; the file count covers them.
  count(FileOutcome::kResumed, "докачано");
  count(FileOutcome::kSkipped, "пропущено без изменений");
  count(FileOutcome::kStale, "устарело");
  count(FileOutcome::kFailed, "с ошибкой");
  return "Итоги загрузки:\n" + Table(lines) + "\n" + totals;
}

}  // namespace nextcloud
