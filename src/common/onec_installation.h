// The installed 1C:Enterprise platform, learnt from its running cluster
// manager.
#ifndef TARVIK_COMMON_ONEC_INSTALLATION_H_
#define TARVIK_COMMON_ONEC_INSTALLATION_H_

#include <string>
#include <string_view>

#include "common/processes.h"

namespace common {

// Where the 1C:Enterprise platforms are installed: one folder per version,
// each with its tools in a bin folder. Tests point it at a folder of
// stand-ins.
struct OneCInstallation {
  std::string root = "C:\\Program Files\\1cv8";
  char separator = '\\';

  // <root>\<version>\bin\<tool>, e.g. C:\Program
  // Files\1cv8\8.3.20.2180\bin\rac.exe.
  std::string ToolPath(const std::string& version,
                       const std::string& tool) const;
};

// The first run of eleven characters each a digit or a point in |path|
// (8.3.20.2180 in ...\1cv8\8.3.20.2180\bin\rmngr.exe); empty when there is
// none. A longer run gives its first eleven characters.
std::string Find1CVersion(std::string_view path);

// The platform version (eleven digits and points, e.g. 8.3.20.2180). When it
// cannot be learnt the error is final, under |logPrefix|.
base::Error Get1CVersionWindows(const std::string& logPrefix,
                                std::string* version);
base::Error Get1CVersionWindows(const ProcessLister& lister,
                                const std::string& logPrefix,
                                std::string* version);

// The platform's bin folder, e.g. C:\Program Files\1cv8\8.3.20.2180\bin.
// When it cannot be learnt the error is final, under |logPrefix|.
base::Error Get1CFolder(const std::string& logPrefix, std::string* folder);
base::Error Get1CFolder(const ProcessLister& lister,
                        const std::string& logPrefix, std::string* folder);

}  // namespace common

#endif  // TARVIK_COMMON_ONEC_INSTALLATION_H_
