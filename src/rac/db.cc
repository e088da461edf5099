#include "rac/db.h"

#include "base/text.h"
#include "common/files_and_folders.h"
#include "logger/logger.h"
#include "rac/client.h"

namespace rac {

namespace {

// The client of the version named in the settings, else the one beside the
// running administration server.
base::Error findClient(const config::Rac& r, const Host& host,
                       std::string* path) {
  if (r.Ver.empty()) return findRAC(*host.processes, path);
  *path = host.installation.ToolPath(r.Ver, "rac.exe");
  if (!common::PathExist(*path))
    return base::Error("Не найден файл rac.exe по пути " + *path);
  return base::Error();
}

}  // namespace

base::Error CreateDB(const config::GlobalConf& g) {
  return CreateDB(g, Host());
}

base::Error CreateDB(const config::GlobalConf& g, const Host& host) {
  const config::Rac& r = g.Rac;
  const config::Createdb& db = r.Createdb;
  std::vector<std::string> globalArgs;
  if (base::Error err =
          getGlobalArgs(r.ClusterUID, r.ClusterUser, r.ClusterPass, r.Server,
                        r.RasPort, &globalArgs))
    return err;
  std::string client;
  if (base::Error err = findClient(r, host, &client)) return err;

  logger::LogOutput("Начало создания базы", logPrefix);
  logger::LogOutput("Формирование аргументов", logPrefix);
  std::vector<std::string> args = {
      "infobase",
      "create",
      "--create-database",
      "--license-distribution=allow",
      "--locale=ru",
      std::string("--scheduled-jobs-deny=") + (db.JobsUnblock ? "off" : "on"),
      "--name=" + db.DbName,
      "--db-server=" + db.DbServer,
      "--db-name=" + db.DbName,
      "--db-user=" + db.DbUser,
      "--db-pwd=" + db.DbPass,
      "--dbms=" + db.Dbms,
  };
  args.insert(args.end(), globalArgs.begin(), globalArgs.end());
  if (db.Dbms == "MSSQLServer") args.push_back("--date-offset=2000");

  logger::LogOutput("Запуск создания базы", logPrefix);
  std::string output;
  if (base::Error err = common::RunProgram(client, args, logPrefix, &output))
    return base::Error("Вывод команды: " + output +
                       "\nОшибка: " + err.Message());
  if (!base::Contains(output, "infobase :"))
    return base::Error("Вывод команды: " + output + "\nОшибка: ");
  return base::Error();
}

}  // namespace rac
