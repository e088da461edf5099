// Time as a seam. Code that reads the time or waits takes a Clock and a
// Sleeper instead of calling the system, so that its tests move time by hand
// rather than wait for it.
#ifndef TARVIK_BASE_CLOCK_H_
#define TARVIK_BASE_CLOCK_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace base {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
};

// The system's steady clock.
Clock& SystemClock();

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Blocks the calling thread for |span|, or until Wake is called.
  virtual void SleepFor(std::chrono::milliseconds span) = 0;
  // Ends the sleep under way at once; with none under way, the next one.
  // A timer thread sleeps between its ticks and is woken when it must stop.
  virtual void Wake() = 0;
};

// A sleeper on the system's steady clock. Each user keeps its own, so that
// a Wake reaches only the thread it is meant for.
class SystemSleeper : public Sleeper {
 public:
  void SleepFor(std::chrono::milliseconds span) override;
  void Wake() override;

 private:
  std::mutex mu_;
  std::condition_variable wake_;
  bool woken_ = false;
};

}  // namespace base

#endif  // TARVIK_BASE_CLOCK_H_
