#include "publication/iis.h"

#include "common/files_and_folders.h"
#include "common/processes.h"
#include "common/text.h"
#include "logger/logger.h"
#include "publication/common.h"

namespace publication {

common::Error restartIIS() {
  logger::LogOutput("Выполняю перезапуск IIS", logPrefix);
  std::string output;
  if (common::Error err =
          common::RunProgram("iisreset", {"/restart"}, logPrefix, &output))
    return common::Error("Вывод команды: " + output +
                         "\nОшибка перезапуска IIS: " + err.Message());
  logger::LogOutput("Перезапуск IIS выполнен", logPrefix);
  return common::Error();
}

std::string iisPublicationFolder(const std::string& confPath,
                                 const std::string& db) {
  const std::string search = "<virtualDirectory path=\"/\" physicalPath=\"";
  std::string rest =
      common::FindAfterStringInTextFile(confPath, search, logPrefix);
  // The attribute's value ends at its closing quote; blanks inside it belong
  // to the path, and other attributes may follow.
  std::string path = common::TrimSpace(rest.substr(0, rest.find('"')));
  path = common::ReplaceAll(path, "%SystemDrive%", "C:");
  return path + "\\" + db;
}

}  // namespace publication
