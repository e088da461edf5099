// Creating an infobase through the cluster administration client.
#ifndef TARVIK_RAC_DB_H_
#define TARVIK_RAC_DB_H_

#include <string>

#include "common/error.h"
#include "config/conf.h"

namespace rac {

inline const std::string logPrefix = "[RAC создание базы]";

// Creates the infobase and its database; the failure's text is the message.
common::Error CreateDB(config::GlobalConf g);

}  // namespace rac

#endif  // TARVIK_RAC_DB_H_
