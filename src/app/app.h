// The program frame: start-up order and dispatch of the chosen command.
#ifndef TARVIK_APP_APP_H_
#define TARVIK_APP_APP_H_

#include <string>
#include <vector>

#include "app/version.h"

namespace app {

inline const char appVersion[] = TARVIK_VERSION;

// Runs one command; |args| holds the program name first. Returns the exit
// status; a log file that cannot be opened for a record ends the process at
// once with exit status 1.
int Run(const std::vector<std::string>& args);

}  // namespace app

#endif  // TARVIK_APP_APP_H_
