#include "publication/iis.h"

#include "base/text.h"
#include "common/files_and_folders.h"
#include "common/processes.h"
#include "logger/logger.h"
#include "publication/web_server.h"

namespace publication {

base::Error restartIIS() {
  logger::LogOutput("Выполняю перезапуск IIS", logPrefix);
  std::string output;
  if (base::Error err =
          common::RunProgram("iisreset", {"/restart"}, logPrefix, &output))
    return base::Error("Вывод команды: " + output +
                       "\nОшибка перезапуска IIS: " + err.Message());
  logger::LogOutput("Перезапуск IIS выполнен", logPrefix);
  return base::Error();
}

base::Error iisPublicationFolder(const std::string& confPath,
                                 const std::string& db, std::string* folder) {
  const std::string search = "<virtualDirectory path=\"/\" physicalPath=\"";
  std::string rest;
  if (base::Error err =
          common::FindAfterStringInTextFile(confPath, search, logPrefix, &rest))
    return err;
  // The attribute's value ends at its closing quote; blanks inside it belong
  // to the path, and other attributes may follow.
  std::string path = base::TrimSpace(rest.substr(0, rest.find('"')));
  path = base::ReplaceAll(path, "%SystemDrive%", "C:");
  *folder = path + "\\" + db;
  return base::Error();
}

}  // namespace publication
