// The installed 1C:Enterprise platform, learnt from its running cluster
// manager.
#ifndef TARVIK_COMMON_ONEC_H_
#define TARVIK_COMMON_ONEC_H_

#include <string>

namespace common {

// The platform version (eleven digits and points, e.g. 8.3.20.2180). Ends the
// run under |logPrefix| when it cannot be learnt.
std::string Get1CVersionWindows(const std::string& logPrefix);

// The platform's bin folder, e.g. C:\Program Files\1cv8\8.3.20.2180\bin.
std::string Get1CFolder(const std::string& logPrefix);

}  // namespace common

#endif  // TARVIK_COMMON_ONEC_H_
