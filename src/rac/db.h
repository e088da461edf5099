// Creating an infobase through the cluster administration client.
#ifndef TARVIK_RAC_DB_H_
#define TARVIK_RAC_DB_H_

#include <string>

#include "base/error.h"
#include "common/onec_installation.h"
#include "common/processes.h"
#include "config/conf.h"

namespace rac {

inline const std::string logPrefix = "[RAC создание базы]";

// What CreateDB takes from the machine it runs on. The defaults are the real
// machine; tests point them at stand-ins.
struct Host {
  const common::ProcessLister* processes = &common::SystemProcessLister();
  common::OneCInstallation installation;
};

// Creates the infobase and its database; the failure's text is the message.
base::Error CreateDB(const config::GlobalConf& g);
base::Error CreateDB(const config::GlobalConf& g, const Host& host);

}  // namespace rac

#endif  // TARVIK_RAC_DB_H_
