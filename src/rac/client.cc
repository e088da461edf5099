#include "rac/client.h"

#include "base/text.h"
#include "common/host.h"
#include "rac/db.h"

namespace rac {

base::Error findRAC(const common::ProcessLister& processes, std::string* path) {
  std::string ras;
  if (base::Error err =
          common::ProcessPath(processes, "ras.exe", logPrefix, &ras)) {
    if (err.IsFinal()) return err;
    return base::Error("Возможно не запущена и/или не установлена служба RAS");
  }
  *path = base::ReplaceAll(ras, "ras.exe", "rac.exe");
  return base::Error();
}

base::Error getGlobalArgs(const std::string& uid, const std::string& user,
                          const std::string& pass, const std::string& server,
                          const std::string& port,
                          std::vector<std::string>* args) {
  std::string host = server;
  if (host.empty()) {
    if (base::Error err = common::GetHostname(&host)) return err;
  }
  *args = {host + ":" + port, "--cluster=" + uid};
  if (!user.empty()) args->push_back("--cluster-user=" + user);
  if (!pass.empty()) args->push_back("--cluster-pwd=" + pass);
  return base::Error();
}

}  // namespace rac
