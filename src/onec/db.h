// Creating an infobase through the 1C client in batch mode.
#ifndef TARVIK_ONEC_DB_H_
#define TARVIK_ONEC_DB_H_

#include <string>

#include "common/error.h"
#include "config/conf.h"

namespace onec {

inline const std::string logPrefix = "[1C создание базы]";

// Creates the infobase and its database; the failure's text is the message.
common::Error CreateDB(config::GlobalConf g);

}  // namespace onec

#endif  // TARVIK_ONEC_DB_H_
