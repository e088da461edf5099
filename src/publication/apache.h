// Apache on Windows: where it keeps its publications, and its restart.
#ifndef TARVIK_PUBLICATION_APACHE_H_
#define TARVIK_PUBLICATION_APACHE_H_

#include <string>

#include "base/error.h"

namespace publication {

// Restarts Apache with "<httpdPath> -k restart".
base::Error restartApache(const std::string& httpdPath);

// The folder for the publication of |db|: the DocumentRoot of the Apache
// configuration file |confPath| as a Windows path, then "\" and |db|. No
// DocumentRoot line gives "\" and |db|. A file that cannot be opened is a
// final error.
base::Error apachePublicationFolder(const std::string& confPath,
                                    const std::string& db, std::string* folder);

}  // namespace publication

#endif  // TARVIK_PUBLICATION_APACHE_H_
