/*
 * Formats sizes for the upload line and keeps the line's state: whether a line stands without its
 * end mark, whether Start just drew it, and when it was last drawn. Start, BeforeRead and
 * AfterRead follow a body that the client reads. Show serves parts that are read on other threads.
 * Break, Finish and the end of the file close the line with a newline, so other output starts on a
 * line of its own. Draw pads each line to the longest so far and ends it with a carriage return on
 * a console, or with a newline elsewhere.
 */
#include "transfer/upload_progress.h"

#include <cmath>

#include "transfer/byte_units.h"

namespace transfer {

namespace {

constexpr std::chrono::seconds kDrawInterval(1);

}  // namespace

std::string FormatUploadSize(int64_t value) {
  // Below 10 bytes the count is shown in bytes, with no decimal.
  if (value < 10) return std::to_string(value) + " B";
  const ByteUnit unit = UnitFor(value, 6);
  // Tenths, rounded half up.
  int64_t tenths = static_cast<int64_t>(std::floor(
      static_cast<double>(value) / static_cast<double>(unit.size) * 10 + 0.5));
  std::string number;
  if (tenths < 100) {
    number = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
  } else {
    // Whole units; an exact half goes to the even neighbour.
    int64_t whole = tenths / 10, rest = tenths % 10;
    // From ten units up the tenths become whole units, with a half going to the even neighbour:
    // 105 tenths gives 10, 115 gives 12, and 104 gives 10.
    if (rest > 5 || (rest == 5 && whole % 2 == 1)) ++whole;
    number = std::to_string(whole);
  }
  return number + " " + unit.name;
}

UploadProgress::UploadProgress(int64_t size, ProgressOutput* output,
                               base::Clock* clock)
    : size_(size), output_(output), clock_(clock) {}

void UploadProgress::Start() {
  if (line_standing_) return;
  Draw();
  // Clearing last_draw_ along with setting started_ lets the next BeforeRead skip its drawing, and
  // makes the next Show start the one-second wait rather than draw again.
  last_draw_.reset();
  started_ = true;
}

void UploadProgress::BeforeRead() {
  // The first read after a Break draws the line unless Start just did; later reads leave drawing
  // to AfterRead's one-second interval.
  if (!last_draw_ && !started_) {
    Draw();
    last_draw_.reset();
  }
  started_ = false;
}

void UploadProgress::Break() {
  if (line_standing_) EndMark();
  last_draw_.reset();
  started_ = false;
}

void UploadProgress::Finish() {
  if (finished_) return;
  Draw();
  EndMark();
  finished_ = true;
}

void UploadProgress::EndMark() {
  output_->Write("\n");
  line_standing_ = false;
}

void UploadProgress::AfterRead(int64_t bytes, bool failed, bool end_of_file) {
  progress_ += bytes;
  if (bytes > 0 && !failed) {
    base::Clock::TimePoint now = clock_->Now();
    // The stored time is taken after Draw, so the time spent writing the line does not count
    // toward the next interval.
    if (!last_draw_ || now - *last_draw_ >= kDrawInterval) {
      Draw();
      last_draw_ = clock_->Now();
    }
  }
  // The end of the file always draws the final count and the end mark, and finished_ makes a later
  // Finish do nothing.
  if (end_of_file) {
    Draw();
    EndMark();
    last_draw_.reset();
    finished_ = true;
  }
}

void UploadProgress::Show(int64_t progress) {
  progress_ = progress;
  base::Clock::TimePoint now = clock_->Now();
  if (line_standing_ && last_draw_ && now - *last_draw_ < kDrawInterval) return;
  if (line_standing_ && !last_draw_) {
    // Start drew the line just now: the next drawing is a second away.
    last_draw_ = now;
    return;
  }
  Draw();
  last_draw_ = now;
}

void UploadProgress::Draw() {
  std::string line = "Загрузка " + FormatUploadSize(progress_.load()) + "/" +
                     FormatUploadSize(size_);
  // Padding with blanks to the longest line so far covers what is left of a longer line when a
  // carriage return rewrites it in place.
  if (line.size() < max_length_) line.append(max_length_ - line.size(), ' ');
  max_length_ = line.size();
  line += output_->IsConsole() ? '\r' : '\n';
  output_->Write(line);
  line_standing_ = true;
}

}  // namespace transfer
