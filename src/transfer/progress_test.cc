#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_time.h"
#include "transfer/download_bar.h"
#include "transfer/upload_progress.h"

namespace transfer {
namespace {

class Recorder : public ProgressOutput {
 public:
  explicit Recorder(bool console, int width = 60)
      : console_(console), width_(width) {}
  void Write(std::string_view text) override { text_ += text; }
  bool IsConsole() const override { return console_; }
  int LineWidth() const override { return width_; }
  const std::string& text() const { return text_; }

 private:
  bool console_;
  int width_;
  std::string text_;
};

using fake_time::HandClock;

TEST(FormatUploadSize, UnitsAndRounding) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0 B"},
      {9, "9 B"},
      {10, "10 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {10240, "10 KiB"},
      {1048575, "1024 KiB"},
      {1048576, "1.0 MiB"},
      {10189, "10 KiB"},
      {10188, "9.9 KiB"},
      {10700, "10 KiB"},  // 10.4 KiB
      {10752, "10 KiB"},  // exactly 10.5: the even neighbour
      {11776, "12 KiB"},  // exactly 11.5
      {int64_t{1} << 30, "1.0 GiB"},
      {int64_t{5} << 60, "5.0 EiB"},
  };
  for (const auto& [value, text] : cases)
    EXPECT_EQ(FormatUploadSize(value), text) << value;
}

// Reads a body of |chunks| through the progress line the way the upload
// reader does, |step| apart, then the read that finds the end.
std::string Upload(bool console, int64_t size,
                   const std::vector<int64_t>& chunks,
                   std::chrono::milliseconds step) {
  Recorder out(console);
  HandClock clock;
  UploadProgress progress(size, &out, &clock);
  for (int64_t n : chunks) {
    progress.BeforeRead();
    progress.AfterRead(n, false, false);
    clock.Advance(step);
  }
  progress.BeforeRead();
  progress.AfterRead(0, false, true);
  return out.text();
}

TEST(UploadProgress, RedirectedStreamGetsOneLinePerDrawingAndAnEmptyLine) {
  EXPECT_EQ(
      Upload(false, 3000, {1000, 1000, 1000}, std::chrono::milliseconds(600)),
      "Загрузка 0 B/2.9 KiB\n"
      "Загрузка 1000 B/2.9 KiB\n"   // first read: drawn at once
      "Загрузка 2.9 KiB/2.9 KiB\n"  // 1.2 s after the last drawing
      "Загрузка 2.9 KiB/2.9 KiB\n"  // the end of the file
      "\n");
}

TEST(UploadProgress, ConsoleRedrawsInPlaceAndPadsShorterLines) {
  std::string text =
      Upload(true, 20000, {15000, 5000}, std::chrono::seconds(1));
  EXPECT_EQ(text,
            "Загрузка 0 B/20 KiB\r"
            "Загрузка 15 KiB/20 KiB\r"
            "Загрузка 20 KiB/20 KiB\r"
            "Загрузка 20 KiB/20 KiB\r"
            "\n");
  // A shorter text keeps the length of the longest one drawn.
  Recorder out(true);
  HandClock clock;
  UploadProgress progress(20, &out, &clock);
  progress.BeforeRead();
  progress.AfterRead(12, false, false);
  progress.Restart(0);
  clock.Advance(std::chrono::seconds(2));
  progress.AfterRead(1, false, false);
  EXPECT_EQ(out.text(),
            "Загрузка 0 B/20 B\r"
            "Загрузка 12 B/20 B\r"
            "Загрузка 1 B/20 B \r");
}

TEST(UploadProgress, EmptyFileDrawsZeroTwiceThenTheEndMark) {
  EXPECT_EQ(Upload(false, 0, {}, std::chrono::milliseconds(0)),
            "Загрузка 0 B/0 B\nЗагрузка 0 B/0 B\n\n");
}

TEST(UploadProgress, FailedReadCountsButDoesNotDraw) {
  Recorder out(false);
  HandClock clock;
  UploadProgress progress(100, &out, &clock);
  progress.BeforeRead();
  progress.AfterRead(7, true, false);
  EXPECT_EQ(progress.Progress(), 7);
  EXPECT_EQ(out.text(), "Загрузка 0 B/100 B\n");
}

TEST(FormatBarValue, PlainAndByteUnits) {
  EXPECT_EQ(FormatBarValue(123456, false), "123456");
  EXPECT_EQ(FormatBarValue(1023, true), "1023 B");
  EXPECT_EQ(FormatBarValue(1024, true), "1.00 KiB");
  EXPECT_EQ(FormatBarValue(int64_t{1536} * 1024, true), "1.50 MiB");
  EXPECT_EQ(FormatBarValue(int64_t{3} << 30, true), "3.00 GiB");
  EXPECT_EQ(FormatBarValue(int64_t{2048} << 40, true), "2048.00 TiB");
}

TEST(RenderBar, Elements) {
  struct Case {
    BarDrawing d;
    int width;
    std::string line;
  };
  const std::vector<Case> cases = {
      // counter [bar] percent speed; 10 cells of bar remain.
      {{0, 100, false, 0, false}, 32, "0 / 100 [__________] 0.00% ? p/s"},
      {{1, 100, false, 0, false}, 32, "1 / 100 [>_________] 1.00% ? p/s"},
      {{55, 100, false, 7, false}, 34, "55 / 100 [----->____] 55.00% 7 p/s"},
      {{100, 100, false, 7.5, false},
       36,
       "100 / 100 [--------->] 100.00% 8 p/s"},
      {{100, 100, false, 7.5, true},
       36,
       "100 / 100 [----------] 100.00% 8 p/s"},
      // Unknown total: the count alone, no fill, "?%".
      {{2048, -1, true, 1024, false}, 34, "2.00 KiB [_______] ?% 1.00 KiB p/s"},
      // More than the total raises it.
      {{120, 100, false, 0, true}, 36, "120 / 120 [----------] 100.00% ? p/s"},
      // No room for the bar: left out, the line cut to the width.
      {{5, 100, false, 0, false}, 12, "5 / 100 5.00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RenderBar(c.d, c.width, false), c.line) << c.line;
}

TEST(RenderBar, ConsoleStartsWithCarriageReturnPadsAndEndsTheFinalLine) {
  // The bar has no room in 20 columns; the rest is one column short.
  BarDrawing d{5, 100, false, 0, false};
  EXPECT_EQ(RenderBar(d, 20, true), "\r5 / 100 5.00% ? p/s ");
  d.final = true;
  EXPECT_EQ(RenderBar(d, 20, true), "\r5 / 100 5.00% ? p/s \n");
}

TEST(DownloadBar, TimerDrawsAndFinishWritesTheFinalLineBeforeReturning) {
  Recorder out(true, 60);
  HandClock clock;
  fake_time::SteppedSleeper timer(&clock);
  DownloadBar bar(1000, &out, &clock, &timer, std::chrono::milliseconds(250));
  bar.Start();
  bar.UseByteUnits();
  bar.Add(400);
  ASSERT_TRUE(timer.Elapse());  // the first drawing: no speed yet
  EXPECT_EQ(out.text(),
            "\r400 B / 1000 B [----------->__________________] 40.00% ? p/s");
  bar.Add(200);
  ASSERT_TRUE(timer.Elapse());  // 250 ms later: too soon for a speed sample
  bar.Add(100);
  ASSERT_TRUE(timer.Elapse());  // 300 bytes in 500 ms: 600 a second
  EXPECT_EQ(out.text().substr(out.text().rfind('\r')),
            "\r700 B / 1000 B [------------------>_______] 70.00% 600 B p/s");
  bar.Add(300);
  bar.Finish();
  // The final line shows every byte over the time since the first drawing:
  // 1000 bytes in 500 ms.
  EXPECT_EQ(out.text().substr(out.text().rfind('\r')),
            "\r1000 B / 1000 B [---------------------] 100.00% 1.95 KiB "
            "p/s\n");
}

TEST(DownloadBar, FinishBeforeTheFirstTickDrawsOnlyTheFinalLine) {
  Recorder out(false);
  HandClock clock;
  fake_time::SteppedSleeper timer(&clock);
  DownloadBar bar(10, &out, &clock, &timer);
  bar.Start();
  bar.Add(10);
  bar.Finish();
  EXPECT_EQ(out.text(),
            "10 / 10 [------------------------------------] 100.00% ? p/s");
}

TEST(DownloadBar, UnfinishedBarStopsWithoutAFinalDrawing) {
  Recorder out(false);
  HandClock clock;
  fake_time::SteppedSleeper timer(&clock);
  {
    DownloadBar bar(10, &out, &clock, &timer);
    bar.Start();
    bar.Add(3);
  }
  EXPECT_EQ(out.text(), "");
}

TEST(SpeedMeter, MovingAverageOfHalfSecondSamplesAndMeanRate) {
  using std::chrono::milliseconds;
  HandClock clock;
  SpeedMeter meter;
  base::Clock::TimePoint start = clock.Now();
  EXPECT_EQ(meter.OnDraw(start, 500), 0);                      // first drawing
  EXPECT_EQ(meter.OnDraw(start + milliseconds(200), 900), 0);  // too soon
  EXPECT_EQ(meter.OnDraw(start + milliseconds(500), 1500),
            2000);  // first sample
  // Next sample: 3100 bytes in 1 s.
  EXPECT_DOUBLE_EQ(meter.OnDraw(start + milliseconds(1500), 4600),
                   3100.0 * 2 / 31 + 2000.0 * 29 / 31);
  EXPECT_DOUBLE_EQ(meter.Mean(start + milliseconds(2000), 5000), 2500);
  SpeedMeter fresh;
  fresh.OnDraw(start, 100);
  EXPECT_EQ(fresh.Mean(start, 100), 0);  // no time since the first drawing
}

}  // namespace
}  // namespace transfer
