#include "publication/windows.h"

#include <vector>

#include "base/path_rules.h"
#include "base/text.h"
#include "common/files_and_folders.h"
#include "common/onec_installation.h"
#include "logger/logger.h"
#include "publication/apache.h"
#include "publication/iis.h"

namespace publication {

namespace {

std::string joinPath(const std::string& folder, const std::string& name,
                     bool windows) {
  return folder + (windows ? "\\" : "/") + name;
}

base::Error runPublisher(const std::string& tool,
                         const std::vector<std::string>& args) {
  std::string output;
  if (base::Error err = common::RunProgram(tool, args, logPrefix, &output))
    return base::Error("Вывод команды: " + output +
                       "\nОшибка: " + err.Message());
  return base::Error();
}

base::Error publishOnApache(const config::Publication& p,
                            const std::string& webServer,
                            const std::string& tool, const std::string& connstr,
                            const Machine& machine) {
  std::string httpd;
  if (base::Error err = common::ProcessPath(*machine.processes, "httpd.exe",
                                            logPrefix, &httpd))
    return base::Wrap("Ошибка: ", err);
  logger::LogOutput("Путь до бинариника apache: " + httpd, logPrefix);

  const bool windows = machine.windowsPaths;
  std::string root = base::DirName(base::DirName(httpd, windows), windows);
  logger::LogOutput("Папка apache: " + root, logPrefix);
  std::string confPath =
      joinPath(joinPath(root, "conf", windows), "httpd.conf", windows);
  if (!common::PathExist(confPath))
    return base::Error(
        "Конфиг файл apache не найден по пути " + confPath +
        " Попробуйте указать вручную через параметры запуска программы");

  std::string dir = p.PublicDir;
  if (dir.empty()) {
    if (base::Error err = apachePublicationFolder(confPath, p.Db, &dir))
      return err;
    logger::LogOutput("Папка публикаций apache: " + dir, logPrefix);
  }
  std::vector<std::string> args =
      getArgs(p.Remove, webServer, p.Db, dir, connstr, confPath, p.PublicFile);
  if (base::Error err = runPublisher(tool, args)) return err;
  return restartApache(httpd);
}

base::Error publishOnIIS(const config::Publication& p,
                         const std::string& webServer, const std::string& tool,
                         const std::string& connstr, const Machine& machine) {
  if (!common::PathExist(machine.iisConfigPath))
    return base::Error("Конфиг файл IIS не найден по пути " +
                       machine.iisConfigPath +
                       " Не могу определить папку для создания публикаций");
  std::string dir = p.PublicDir;
  if (dir.empty()) {
    if (base::Error err =
            iisPublicationFolder(machine.iisConfigPath, p.Db, &dir))
      return err;
    logger::LogOutput("Папка публикаций IIS: " + dir, logPrefix);
  }
  std::vector<std::string> args =
      getArgs(p.Remove, webServer, p.Db, dir, connstr, "", p.PublicFile);
  logger::LogOutput("Публикация через IIS", logPrefix);
  if (base::Error err = runPublisher(tool, args)) return err;
  return restartIIS();
}

}  // namespace

std::string publicationHost(const std::string& hostURL) {
  std::string host = base::ReplaceAll(hostURL, "http:", "");
  host = base::ReplaceAll(host, "https:", "");
  return base::ReplaceAll(host, "/", "");
}

std::string connectionString(const std::string& host,
                             const std::string& clusterPort,
                             const std::string& db) {
  return "Srvr=\"" + host + ":" + clusterPort + "\";Ref=\"" + db + "\";";
}

base::Error WindowsPub(const config::GlobalConf& c) {
  return WindowsPub(c, Machine());
}

base::Error WindowsPub(const config::GlobalConf& c, const Machine& machine) {
  const config::Publication& p = c.Publication;
  std::string webServer;
  if (base::Error err = checkWebServer(p.HostURL, &webServer)) return err;
  logger::LogOutput("URL: " + p.HostURL, logPrefix);
  logger::LogOutput("Предполагаемый webserver: " + webServer, logPrefix);

  std::string connstr =
      connectionString(publicationHost(p.HostURL), p.ClusterPort, p.Db);

  std::string folder;
  if (base::Error err =
          common::Get1CFolder(*machine.processes, logPrefix, &folder))
    return err;
  std::string tool = joinPath(folder, "webinst.exe", machine.windowsPaths);
  if (!common::PathExist(tool))
    return base::Error("Программа для публикации не найдена по пути " + tool +
                       " Проверьте установку");
  logger::LogOutput("Путь до программы публикации 1С: " + tool, logPrefix);

  if (base::Contains(webServer, "apache"))
    return publishOnApache(p, webServer, tool, connstr, machine);
  if (webServer == "iis")
    return publishOnIIS(p, webServer, tool, connstr, machine);
  return base::Error();
}

}  // namespace publication
