// The Windows Application log.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32_text.h"

namespace platform {

bool ReportToEventLog(const std::string& source, EventType type, uint32_t id,
                      const std::string& text, std::string* err) {
  HANDLE log = RegisterEventSourceW(nullptr, Widen(source).c_str());
  if (!log) {
    *err = LastErrorText(GetLastError());
    return false;
  }
  std::wstring wide = Widen(text);
  LPCWSTR strings[] = {wide.c_str()};
  WORD kind = type == EventType::kError ? EVENTLOG_ERROR_TYPE
                                        : EVENTLOG_INFORMATION_TYPE;
  bool ok = ReportEventW(log, kind, 0, id, nullptr, 1, 0, strings, nullptr);
  if (!ok) *err = LastErrorText(GetLastError());
  DeregisterEventSource(log);
  return ok;
}

}  // namespace platform
