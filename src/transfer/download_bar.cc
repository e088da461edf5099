#include "transfer/download_bar.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/text.h"
#include "transfer/byte_units.h"

namespace transfer {

namespace {

std::string Printf(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), format, value);
  return buffer;
}

// The first |width| display cells of |text|.
std::string CutToWidth(const std::string& text, int width) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0xF0)
      len = 4;
    else if (c >= 0xE0)
      len = 3;
    else if (c >= 0xC0)
      len = 2;
    std::string rune = text.substr(i, len);
    if (static_cast<int>(base::DisplayWidth(out + rune)) > width) break;
    out += rune;
    i += len;
  }
  return out;
}

}  // namespace

std::string FormatBarValue(int64_t value, bool byte_units) {
  if (!byte_units) return std::to_string(value);
  if (value < 1024) return std::to_string(value) + " B";
  const ByteUnit unit = UnitFor(value, 4);
  return Printf("%.02f",
                static_cast<double>(value) / static_cast<double>(unit.size)) +
         " " + unit.name;
}

std::string RenderBar(const BarDrawing& d, int width, bool console) {
  int64_t current = std::llabs(d.current);
  int64_t total = d.total;
  if (total > 0 && current > total) total = current;

  std::string counter = FormatBarValue(current, d.byte_units);
  if (total > 0) counter += " / " + FormatBarValue(total, d.byte_units);
  std::string percent =
      total > 0 ? Printf("%.02f%%", static_cast<double>(current) /
                                        (static_cast<double>(total) / 100))
                : "?%";
  std::string speed =
      d.speed == 0
          ? "? p/s"
          : FormatBarValue(std::llround(d.speed), d.byte_units) + " p/s";

  int others = static_cast<int>(base::DisplayWidth(counter) +
                                base::DisplayWidth(percent) +
                                base::DisplayWidth(speed)) +
               3 + 2;
  int w = width - others;
  std::string line;
  if (w >= 1) {
    int c = 0;
    if (total > 0) {
      c = static_cast<int>(std::ceil(static_cast<double>(current) /
                                     static_cast<double>(total) * w));
      if (c > w) c = w;
    }
    // 0 <= c <= w: the cells drawn as done.
    const size_t done = static_cast<size_t>(c);
    std::string fill;
    if (d.final && current == total) {
      fill.assign(done, '-');
    } else if (done > 1) {
      fill.assign(done - 1, '-');
      fill += '>';
    } else if (done == 1) {
      fill = ">";
    }
    fill.append(static_cast<size_t>(w) - fill.size(), '_');
    line = counter + " [" + fill + "] " + percent + " " + speed;
  } else {
    line = CutToWidth(counter + " " + percent + " " + speed, width);
  }
  if (!console) return line;
  int shown = static_cast<int>(base::DisplayWidth(line));
  if (shown < width) line.append(static_cast<size_t>(width - shown), ' ');
  return "\r" + line + (d.final ? "\n" : "");
}

DownloadBar::DownloadBar(int64_t total, ProgressOutput* output,
                         base::Clock* clock, base::Sleeper* sleeper,
                         std::chrono::milliseconds period)
    : output_(output),
      clock_(clock),
      sleeper_(sleeper),
      period_(period),
      total_(total) {}

DownloadBar::~DownloadBar() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  sleeper_->Wake();
  if (timer_.joinable()) timer_.join();
}

void DownloadBar::Start() { timer_ = std::thread(&DownloadBar::Run, this); }

void DownloadBar::Add(int64_t bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  current_ += bytes;
}

void DownloadBar::Restart() {
  std::lock_guard<std::mutex> lock(mu_);
  current_ = 0;
  meter_.Restart();
}

void DownloadBar::UseByteUnits() {
  std::lock_guard<std::mutex> lock(mu_);
  byte_units_ = true;
}

void DownloadBar::Finish() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    finishing_ = true;
  }
  sleeper_->Wake();
  if (timer_.joinable()) timer_.join();
}

void DownloadBar::Run() {
  while (true) {
    // A Wake that came while the last line was written ends this sleep at
    // once, so Finish never waits a period.
    sleeper_->SleepFor(period_);
    std::unique_lock<std::mutex> lock(mu_);
    if (stopping_) return;
    const bool final = finishing_;
    const std::string text = Draw(final);
    // The copy goes on while the line is written.
    lock.unlock();
    output_->Write(text);
    if (final) return;
  }
}

std::string DownloadBar::Draw(bool final) {
  base::Clock::TimePoint now = clock_->Now();
  double speed = meter_.OnDraw(now, current_);
  if (total_ > 0 && current_ > total_) total_ = current_;
  BarDrawing d;
  d.current = current_;
  d.total = total_;
  d.byte_units = byte_units_;
  d.speed = final ? meter_.Mean(now, current_) : speed;
  d.final = final;
  return RenderBar(d, output_->LineWidth(), output_->IsConsole());
}

double SpeedMeter::OnDraw(base::Clock::TimePoint now, int64_t current) {
  if (!first_draw_) {
    first_draw_ = now;
    speed_ = 0;
    sample_time_ = now;
    sample_bytes_ = current;
  } else if (now - sample_time_ >= std::chrono::milliseconds(500)) {
    double seconds = std::chrono::duration<double>(now - sample_time_).count();
    double sample = static_cast<double>(current - sample_bytes_) / seconds;
    speed_ = have_sample_ ? sample * 2 / 31 + speed_ * 29 / 31 : sample;
    have_sample_ = true;
    sample_time_ = now;
    sample_bytes_ = current;
  }
  return speed_;
}

double SpeedMeter::Mean(base::Clock::TimePoint now, int64_t current) const {
  if (!first_draw_) return 0;
  double seconds = std::chrono::duration<double>(now - *first_draw_).count();
  return seconds > 0 ? static_cast<double>(current) / seconds : 0;
}

void SpeedMeter::Restart() { sample_bytes_ = 0; }

}  // namespace transfer
