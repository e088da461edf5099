// Publishing an infobase on the local Apache or IIS web server.
#ifndef TARVIK_PUBLICATION_WINDOWS_H_
#define TARVIK_PUBLICATION_WINDOWS_H_

#include <string>

#include "common/error.h"
#include "config/conf.h"

namespace publication {

inline const std::string logPrefix = "[Публикация]";

// Publishes (or with Publication.Remove removes) the infobase, then restarts
// the web server.
common::Error WindowsPub(config::GlobalConf c);

}  // namespace publication

#endif  // TARVIK_PUBLICATION_WINDOWS_H_
