/*
 * Builds the pieces that creating an infobase through the 1C client needs: the CREATEINFOBASE
 * connection items from the configuration, the path of the client for the running platform
 * version, and the removal of its log.
 */
#include "onec/client.h"

#include <system_error>

#include "common/files_and_folders.h"
#include "common/host.h"
#include "logger/logger.h"
#include "platform/platform.h"

namespace onec {

base::Error getConnectionArgs(const config::OneC& c,
                              std::vector<std::string>* out) {
  // An empty server setting falls back to this host's name; if that lookup fails, nothing is
  // appended.
  std::string server = c.Server;
  if (server.empty()) {
    if (base::Error err = common::GetHostname(&server)) return err;
  }
  // Appends to what the caller already put there, without clearing it.
  std::vector<std::string>& args = *out;
  // Each item ends in ';' except the last one, the locale.
  args.push_back("Srvr=tcp://" + server + ":" + c.Port + ";");
  if (!c.ClusterUser.empty()) args.push_back("SUsr=" + c.ClusterUser + ";");
  if (!c.ClusterPass.empty()) args.push_back("SPwd=" + c.ClusterPass + ";");
  if (c.Createdb.Dbms == "MSSQLServer") args.push_back("SQLYOffs=2000;");
  // The item's value is the opposite of the JobsUnblock flag.
  args.push_back(c.Createdb.JobsUnblock ? "SchJobDn=N;" : "SchJobDn=Y;");
  args.push_back("Ref=" + c.Createdb.DbName + ";");
  args.push_back("LicDstr=Y;");
  args.push_back("DBMS=" + c.Createdb.Dbms + ";");
  args.push_back("DBSrvr=" + c.Createdb.DbServer + ";");
  args.push_back("DB=" + c.Createdb.DbName + ";");
  args.push_back("DBUID=" + c.Createdb.DbUser + ";");
  args.push_back("DBPwd=" + c.Createdb.DbPass + ";");
  args.push_back("CrSQLDB=Y;");
  args.push_back("Locale=ru_RU");
  return base::Error();
}

base::Error getOneCStarter(const Host& host, std::string* starter) {
  std::string version;
  // The running version picks the tool folder; a path that does not exist is an error naming it.
  if (base::Error err =
          common::Get1CVersionWindows(*host.processes, logPrefix, &version))
    return err;
  *starter = host.installation.ToolPath(version, "1cv8.exe");
  if (common::PathExist(*starter)) return base::Error();
  return base::Error("Не могу найти 1С по пути " + *starter);
}

base::Error removeLogFile(const std::string& path) {
  std::string reason;
  // A failed removal is returned with the platform's reason; only a success is logged.
  if (!platform::RemoveFile(platform::PathFromUtf8(path), &reason)) {
    return base::Error("При удалении файла " + path +
                       "\n Возникла ошибка: remove " + path + ": " + reason);
  }
  logger::LogOutput("Лог файл " + path + " удалён", logPrefix);
  return base::Error();
}

}  // namespace onec
