// Publishing an infobase on the local Apache or IIS web server.
#ifndef TARVIK_PUBLICATION_WINDOWS_H_
#define TARVIK_PUBLICATION_WINDOWS_H_

#include <string>

#include "base/error.h"
#include "common/processes.h"
#include "config/conf.h"
#include "publication/web_server.h"

namespace publication {

// What the publication learns from the machine it runs on. The defaults
// describe a Windows server; tests point them at stand-ins.
struct Machine {
  // Where the running cluster manager and Apache are looked up.
  const common::ProcessLister* processes = &common::SystemProcessLister();
  std::string iisConfigPath =
      "C:\\Windows\\System32\\inetsrv\\config\\applicationHost.config";
  // Rules for the paths of running programs and the paths built beside them:
  // Windows rules and "\" on a Windows server.
  bool windowsPaths = true;
};

// Publishes (or with Publication.Remove removes) the infobase, then restarts
// the web server.
base::Error WindowsPub(const config::GlobalConf& c);
base::Error WindowsPub(const config::GlobalConf& c, const Machine& machine);

// The cluster host named by the publication URL: |hostURL| without any
// "http:", "https:" or "/".
std::string publicationHost(const std::string& hostURL);

// Srvr="<host>:<port>";Ref="<db>";
std::string connectionString(const std::string& host,
                             const std::string& clusterPort,
                             const std::string& db);

}  // namespace publication

#endif  // TARVIK_PUBLICATION_WINDOWS_H_
