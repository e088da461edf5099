// IIS: where it keeps its publications, and its restart.
#ifndef TARVIK_PUBLICATION_IIS_H_
#define TARVIK_PUBLICATION_IIS_H_

#include <string>

#include "base/error.h"

namespace publication {

// Restarts IIS with "iisreset /restart" (found on the search path).
base::Error restartIIS();

// The folder for the publication of |db|: the physical path of the root
// virtual directory in the IIS configuration file |confPath|, with
// %SystemDrive% read as C:, then "\" and |db|. A file that cannot be opened
// is a final error.
base::Error iisPublicationFolder(const std::string& confPath,
                                 const std::string& db, std::string* folder);

}  // namespace publication

#endif  // TARVIK_PUBLICATION_IIS_H_
