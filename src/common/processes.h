// Finding running programs and running outside programs.
#ifndef TARVIK_COMMON_PROCESSES_H_
#define TARVIK_COMMON_PROCESSES_H_

#include <string>
#include <vector>

#include "common/error.h"

namespace common {

// The executable path of the first running process with the image name
// |processName| (e.g. "rmngr.exe"), as the process list prints it. Off
// Windows: an empty path and no error.
Error ProcessPath(const std::string& processName, const std::string& logPrefix,
                  std::string* path);

// Runs |execPath| (trimmed) with |args|, echoing the command with passwords
// masked, and returns everything it printed in |output|. A start failure or
// a non-zero exit code ("exit status N") is returned as the error.
Error RunProgram(const std::string& execPath,
                 const std::vector<std::string>& args,
                 const std::string& logPrefix, std::string* output);

}  // namespace common

#endif  // TARVIK_COMMON_PROCESSES_H_
