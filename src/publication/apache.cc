#include "publication/apache.h"

#include <vector>

#include "base/text.h"
#include "common/files_and_folders.h"
#include "common/processes.h"
#include "logger/logger.h"
#include "publication/common.h"

namespace publication {

namespace {

// The value of "Define |name| value" in the configuration file, unquoted;
// empty when the file defines no such variable.
std::string definedValue(const std::string& confPath, const std::string& name) {
  std::string value = common::FindAfterStringInTextFile(
      confPath, "Define " + name + " ", logPrefix);
  return base::ReplaceAll(base::TrimSpace(value), "\"", "");
}

// |value| with each ${NAME} replaced by what the configuration file defines
// for it; the stock Windows httpd.conf writes DocumentRoot "${SRVROOT}/htdocs".
// A variable the file does not define stays as it is.
std::string expandDefines(const std::string& confPath, std::string value) {
  size_t from = 0;
  while (true) {
    size_t start = value.find("${", from);
    if (start == std::string::npos) return value;
    size_t end = value.find('}', start + 2);
    if (end == std::string::npos) return value;
    std::string defined =
        definedValue(confPath, value.substr(start + 2, end - start - 2));
    if (defined.empty()) {
      from = end + 1;
      continue;
    }
    value.replace(start, end + 1 - start, defined);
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

std::string apachePublicationFolder(const std::string& confPath,
                                    const std::string& db) {
  std::string root =
      common::FindAfterStringInTextFile(confPath, "DocumentRoot ", logPrefix);
  root = base::TrimSpace(base::ReplaceAll(root, "\"", ""));
  root = expandDefines(confPath, root);
  return base::ReplaceAll(root, "/", "\\") + "\\" + db;
}

}  // namespace publication
