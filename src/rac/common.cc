#include "rac/common.h"

#include "base/text.h"
#include "common/common.h"
#include "rac/db.h"

namespace rac {

base::Error findRAC(const common::ProcessLister& processes, std::string* path) {
  std::string ras;
  if (common::ProcessPath(processes, "ras.exe", logPrefix, &ras))
    return base::Error("Возможно не запущена и/или не установлена служба RAS");
  *path = base::ReplaceAll(ras, "ras.exe", "rac.exe");
  return base::Error();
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
