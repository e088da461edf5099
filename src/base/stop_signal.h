// One stop for the work of a run. It is given by an interruption from
// outside (Ctrl+C, SIGTERM), by the first failure among workers that share
// a job, or by whoever owns the work; every request, pause, long read and
// worker of that work looks at it, and every pause on it ends at once.
#ifndef TARVIK_BASE_STOP_SIGNAL_H_
#define TARVIK_BASE_STOP_SIGNAL_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "base/clock.h"

namespace base {

class StopSignal {
 public:
  // |outside|, when given, is asked too: an interruption that a signal
  // handler recorded, which cannot wake anyone itself.
  explicit StopSignal(std::function<bool()> outside = {});
  // A signal that also stops when |parent| does: the workers of one job
  // under the stop of the whole run.
  explicit StopSignal(const StopSignal* parent);
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // From any thread: stops, and ends every pause on this signal at once.
  void Stop();
  // From any thread.
  bool Stopped() const;

  // Waits |span|, or less once the signal stops; false when it stopped.
  // A stop of the parent or from outside is seen within kLook.
  bool WaitFor(std::chrono::milliseconds span) const;

  // How often a pause looks at what cannot wake it.
  static constexpr std::chrono::milliseconds kLook{100};

 private:
  const StopSignal* parent_ = nullptr;
  std::function<bool()> outside_;
  std::atomic<bool> stopped_ = false;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
};

// The pauses of every loop of the program: they end as soon as |stop| does.
// A test gives |inner|, its own sleeper, to which each pause is handed
// unless the signal stopped already; otherwise the pause waits on the
// signal itself.
class StopSleeper : public Sleeper {
 public:
  explicit StopSleeper(const StopSignal* stop, Sleeper* inner = nullptr)
      : stop_(stop), inner_(inner) {}
  void SleepFor(std::chrono::milliseconds span) override;
  // Handed to |inner|; a pause on the signal ends only when it stops.
  void Wake() override;

 private:
  const StopSignal* stop_;
  Sleeper* inner_;
};

}  // namespace base

#endif  // TARVIK_BASE_STOP_SIGNAL_H_
