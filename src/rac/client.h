// The pieces of infobase creation through the cluster administration client:
// the client itself and the arguments that address the cluster.
#ifndef TARVIK_RAC_CLIENT_H_
#define TARVIK_RAC_CLIENT_H_

#include <string>
#include <vector>

#include "base/error.h"
#include "common/processes.h"

namespace rac {

// rac.exe beside the running administration server (ras.exe). The path is
// not tested: a missing client shows up when it is run.
base::Error findRAC(const common::ProcessLister& processes, std::string* path);

// The administration server's address and the cluster options: host:port,
// --cluster=, then --cluster-user= and --cluster-pwd= when they are set. The
// host is this machine's name in upper case when |server| is empty.
base::Error getGlobalArgs(const std::string& uid, const std::string& user,
                          const std::string& pass, const std::string& server,
                          const std::string& port,
                          std::vector<std::string>* args);

}  // namespace rac

#endif  // TARVIK_RAC_CLIENT_H_
