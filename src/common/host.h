// Host helpers: the machine's name, the administrator test, the temporary
// folder and the conversion of a program's output into text.
#ifndef TARVIK_COMMON_HOST_H_
#define TARVIK_COMMON_HOST_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace common {

// The host name in upper case. A failure is final and unlogged: the system's
// message on standard output alone.
base::Error GetHostname(std::string* name);

// True when the process has administrator rights (never off Windows).
bool CheckRoot();

// The user's temporary folder without a trailing separator.
std::string GetTempDir();

// A program's captured output as text: the bytes unchanged.
std::string DecodeOut(std::string_view input);

}  // namespace common

#endif  // TARVIK_COMMON_HOST_H_
