// Interruptions on Windows: the events of the console the process runs in.
#include <windows.h>

#include <atomic>

#include "platform/interrupts.h"

namespace platform {

namespace {

// The event that came, plus one; 0: none.
std::atomic<DWORD> caught{0};
int depth = 0;

// The system ends the process once the handler of a close, logoff or
// shutdown event returns, and at the latest about five seconds after the
// event. The handler holds it back meanwhile, so the run can clean up,
// report and end by itself first.
constexpr DWORD kCleanupMs = 4500;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  caught.store(event + 1);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT ||
      event == CTRL_SHUTDOWN_EVENT)
    Sleep(kCleanupMs);
  return TRUE;
}

}  // namespace

InterruptCatcher::InterruptCatcher() {
  if (depth++ > 0) return;
  caught.store(0);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptCatcher::~InterruptCatcher() {
  if (--depth > 0) return;
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

bool InterruptCatcher::Caught() { return caught.load() != 0; }

std::string InterruptCatcher::What() {
  DWORD value = caught.load();
  if (value == 0) return std::string();
  switch (value - 1) {
    case CTRL_C_EVENT:
      return "Ctrl+C";
    case CTRL_BREAK_EVENT:
      return "Ctrl+Break";
    case CTRL_CLOSE_EVENT:
      return "закрытие окна консоли";
    case CTRL_LOGOFF_EVENT:
      return "выход пользователя из системы";
    case CTRL_SHUTDOWN_EVENT:
      return "завершение работы Windows";
    default:
      return "событие консоли " + std::to_string(value - 1);
  }
}

}  // namespace platform
