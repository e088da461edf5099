#include "rac/common.h"

#include "common/common.h"
#include "common/text.h"
#include "rac/db.h"

namespace rac {

common::Error findRAC(const common::ProcessLister& processes,
                      std::string* path) {
  std::string ras;
  if (common::ProcessPath(processes, "ras.exe", logPrefix, &ras))
    return common::Error(
        "Возможно не запущена и/или не установлена служба RAS");
  *path = common::ReplaceAll(ras, "ras.exe", "rac.exe");
  return common::Error();
}

std::vector<std::string> getGlobalArgs(const std::string& uid,
                                       const std::string& user,
                                       const std::string& pass,
                                       const std::string& server,
                                       const std::string& port) {
  const std::string host = server.empty() ? common::GetHostname() : server;
  std::vector<std::string> args = {host + ":" + port, "--cluster=" + uid};
  if (!user.empty()) args.push_back("--cluster-user=" + user);
  if (!pass.empty()) args.push_back("--cluster-pwd=" + pass);
  return args;
}

}  // namespace rac
