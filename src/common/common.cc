#include "common/common.h"

#include <cstdlib>

#include "base/text.h"
#include "platform/platform.h"

namespace common {

std::string GetHostname() {
  std::string name, err;
  if (!platform::HostName(&name, &err)) {
    platform::Write(platform::Stream::kOut, err + "\n");
    std::exit(1);
  }
  return base::ToUpper(name);
}

bool CheckRoot() { return platform::IsAdministrator(); }

std::string GetTempDir() { return platform::TempDir(); }

std::string DecodeOut(std::string_view input) { return std::string(input); }

}  // namespace common
