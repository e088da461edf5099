// The machine's name, as the commands that address this server use it.
#ifndef TARVIK_COMMON_HOST_H_
#define TARVIK_COMMON_HOST_H_

#include <string>

#include "base/error.h"

namespace common {

// The host name in upper case. A failure is final and unlogged: the system's
// message on standard output alone.
base::Error GetHostname(std::string* name);

}  // namespace common

#endif  // TARVIK_COMMON_HOST_H_
