// Interruptions on POSIX systems: SIGINT, SIGTERM and SIGHUP.
#include <signal.h>

#include <atomic>

#include "platform/interrupts.h"

namespace platform {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCount = sizeof(kSignals) / sizeof(kSignals[0]);

// Written by the handler: a lock-free atomic is safe there.
std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free);

int depth = 0;
struct sigaction previous[kCount];

void OnSignal(int signal) { caught.store(signal); }

}  // namespace

InterruptCatcher::InterruptCatcher() {
  if (depth++ > 0) return;
  caught.store(0);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < kCount; ++i) {
    sigaction(kSignals[i], nullptr, &previous[i]);
    if (previous[i].sa_handler == SIG_IGN) continue;  // nohup and the like
    sigaction(kSignals[i], &action, nullptr);
  }
}

InterruptCatcher::~InterruptCatcher() {
  if (--depth > 0) return;
  for (int i = 0; i < kCount; ++i)
    sigaction(kSignals[i], &previous[i], nullptr);
}

bool InterruptCatcher::Caught() { return caught.load() != 0; }

std::string InterruptCatcher::What() {
  switch (caught.load()) {
    case 0:
      return std::string();
    case SIGINT:
      return "Ctrl+C (SIGINT)";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(caught.load());
  }
}

}  // namespace platform
