// Creating an infobase through the 1C client in batch mode.
#ifndef TARVIK_ONEC_DB_H_
#define TARVIK_ONEC_DB_H_

#include <chrono>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "common/onec_installation.h"
#include "common/processes.h"
#include "config/conf.h"

namespace onec {

inline const std::string logPrefix = "[1C создание базы]";

// The client's log file: onec.log in the user's temporary folder.
std::string DefaultLogFile();

// What CreateDB takes from the machine it runs on. The defaults are the real
// machine; tests point them at stand-ins.
struct Host {
  const common::ProcessLister* processes = &common::SystemProcessLister();
  common::OneCInstallation installation;
  std::string logFile = DefaultLogFile();
  // The log is read once the client has ended; until it has content its size
  // is read again after each pause, for at most the wait limit. The pauses
  // are slept on |sleeper| (a sleeper of CreateDB's own when none is given).
  std::chrono::milliseconds logPause{500};
  std::chrono::milliseconds logWaitLimit{60000};
  base::Clock* clock = &base::SystemClock();
  base::Sleeper* sleeper = nullptr;
};

// Creates the infobase and its database; the failure's text is the message.
base::Error CreateDB(const config::GlobalConf& g);
base::Error CreateDB(const config::GlobalConf& g, const Host& host);

}  // namespace onec

#endif  // TARVIK_ONEC_DB_H_
