// Interruptions from outside: Ctrl+C and SIGTERM (and SIGHUP, the closed
// terminal) on POSIX systems; the console's Ctrl+C, Ctrl+Break, close,
// logoff and shutdown events on Windows. While an InterruptCatcher lives they
// no longer end the process at once: they are recorded, and the work under
// way asks for them, stops, cleans up and fails like any other failure, so
// that the program frame still ends the run.
#ifndef TARVIK_PLATFORM_INTERRUPTS_H_
#define TARVIK_PLATFORM_INTERRUPTS_H_

#include <string>

namespace platform {

class InterruptCatcher {
 public:
  // Catchers may nest: the first one installs the handlers, the last one to
  // go restores what was there before. An interruption that the process
  // was started to ignore stays ignored.
  InterruptCatcher();
  ~InterruptCatcher();
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;

  // True once an interruption came while a catcher lived.
  static bool Caught();
  // What came, for the user: "Ctrl+C", "SIGTERM", "закрытие окна консоли"...;
  // empty when nothing did.
  static std::string What();
};

}  // namespace platform

#endif  // TARVIK_PLATFORM_INTERRUPTS_H_
