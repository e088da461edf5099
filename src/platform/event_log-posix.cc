// The Windows Application log, which POSIX systems do not have.
#include "platform/platform.h"

namespace platform {

bool ReportToEventLog(const std::string&, EventType, uint32_t,
                      const std::string&, std::string*) {
  return true;
}

}  // namespace platform
