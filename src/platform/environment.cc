#include "platform/platform.h"

namespace platform {

std::string FirstEnv(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string value = GetEnv(name);
    if (!value.empty()) return value;
  }
  return std::string();
}

}  // namespace platform
