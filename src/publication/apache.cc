#include "publication/apache.h"

#include <vector>

#include "base/text.h"
#include "common/files_and_folders.h"
#include "common/processes.h"
#include "logger/logger.h"
#include "publication/web_server.h"

namespace publication {

namespace {

// The value of "Define |name| value" in the configuration file, unquoted;
// empty when the file defines no such variable.
base::Error definedValue(const std::string& confPath, const std::string& name,
                         std::string* value) {
  if (base::Error err = common::FindAfterStringInTextFile(
          confPath, "Define " + name + " ", logPrefix, value))
    return err;
  *value = base::ReplaceAll(base::TrimSpace(*value), "\"", "");
  return base::Error();
}

// |value| with each ${NAME} replaced by what the configuration file defines
// for it; the stock Windows httpd.conf writes DocumentRoot "${SRVROOT}/htdocs".
// A variable the file does not define stays as it is.
base::Error expandDefines(const std::string& confPath, std::string* value) {
  size_t from = 0;
  while (true) {
    size_t start = value->find("${", from);
    if (start == std::string::npos) return base::Error();
    size_t end = value->find('}', start + 2);
    if (end == std::string::npos) return base::Error();
    std::string defined;
    if (base::Error err = definedValue(
            confPath, value->substr(start + 2, end - start - 2), &defined))
      return err;
    if (defined.empty()) {
      from = end + 1;
      continue;
    }
    value->replace(start, end + 1 - start, defined);
    from = start + defined.size();
  }
}

}  // namespace

base::Error restartApache(const std::string& httpdPath) {
  logger::LogOutput("Выполняю перезапуск apache", logPrefix);
  std::string output;
  if (base::Error err =
          common::RunProgram(httpdPath, {"-k", "restart"}, logPrefix, &output))
    return base::Error("Вывод команды: " + output +
                       "\nОшибка перезапуска apache: " + err.Message());
  logger::LogOutput("Перезапуск apache выполнен", logPrefix);
  return base::Error();
}

base::Error apachePublicationFolder(const std::string& confPath,
                                    const std::string& db,
                                    std::string* folder) {
  std::string root;
  if (base::Error err = common::FindAfterStringInTextFile(
          confPath, "DocumentRoot ", logPrefix, &root))
    return err;
  root = base::TrimSpace(base::ReplaceAll(root, "\"", ""));
  if (base::Error err = expandDefines(confPath, &root)) return err;
  *folder = base::ReplaceAll(root, "/", "\\") + "\\" + db;
  return base::Error();
}

}  // namespace publication
