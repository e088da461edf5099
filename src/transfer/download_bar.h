// The progress bar of a download: counter, bar, percentage and speed on one
// line, redrawn by a timer thread of its own every 200 ms while the download
// copies, and drawn a last time when it is finished. The timer reads the time
// from a Clock and waits on a Sleeper, so tests step it by hand.
#ifndef TARVIK_TRANSFER_DOWNLOAD_BAR_H_
#define TARVIK_TRANSFER_DOWNLOAD_BAR_H_

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.h"
#include "transfer/progress_output.h"

namespace transfer {

// What one drawing shows.
struct BarDrawing {
  int64_t current = 0;
  int64_t total = 0;  // not above 0: unknown
  bool byte_units = false;
  double speed = 0;  // bytes (or units) a second; 0: unknown
  bool final = false;
};

// A count as the bar writes it: a plain integer, or with byte units "512 B",
// "1.50 KiB", "2.00 MiB" ... up to TiB.
std::string FormatBarValue(int64_t value, bool byte_units);

// The text of one drawing for a line of |width| columns. On a console it
// starts with a carriage return and is padded to the width, and the final
// drawing ends the line; elsewhere it is the bare elements.
std::string RenderBar(const BarDrawing& drawing, int width, bool console);

// The speed a drawing shows: a moving average of rates sampled at least half
// a second apart (new = sample * 2/31 + old * 29/31, the first sample taken
// as it is), restarting from 0 at the first drawing.
class SpeedMeter {
 public:
  // Called at each drawing; returns the speed to show.
  double OnDraw(base::Clock::TimePoint now, int64_t current);
  // The mean rate since the first drawing, for the final one.
  double Mean(base::Clock::TimePoint now, int64_t current) const;
  // The count went back to 0 (the download starts over): the next sample
  // counts from there.
  void Restart();

 private:
  std::optional<base::Clock::TimePoint> first_draw_;
  base::Clock::TimePoint sample_time_;
  int64_t sample_bytes_ = 0;
  bool have_sample_ = false;
  double speed_ = 0;
};

class DownloadBar {
 public:
  // |sleeper| is the timer thread's alone: Finish and the destructor wake it.
  DownloadBar(
      int64_t total, ProgressOutput* output, base::Clock* clock,
      base::Sleeper* sleeper,
      std::chrono::milliseconds period = std::chrono::milliseconds(200));
  // Stops the timer; a bar that was not finished gets no final drawing.
  ~DownloadBar();
  DownloadBar(const DownloadBar&) = delete;
  DownloadBar& operator=(const DownloadBar&) = delete;

  // Starts the timer: the first drawing comes one period later.
  void Start();
  void Add(int64_t bytes);
  // The count starts again from 0: the download starts over.
  void Restart();
  // Counts are written with byte units from now on.
  void UseByteUnits();
  // Draws the final line and returns once it is written.
  void Finish();

 private:
  void Run();
  std::string Draw(bool final);  // with mu_ held; returns the text

  ProgressOutput* output_;
  base::Clock* clock_;
  base::Sleeper* sleeper_;
  std::chrono::milliseconds period_;

  std::mutex mu_;
  int64_t current_ = 0;
  int64_t total_;
  bool byte_units_ = false;
  bool finishing_ = false;
  bool stopping_ = false;
  SpeedMeter meter_;

  std::thread timer_;
};

}  // namespace transfer

#endif  // TARVIK_TRANSFER_DOWNLOAD_BAR_H_
