#include "sql/mssql.h"

namespace sql {

common::Error ExecuteSQLFile(config::GlobalConf, std::string*) {
  return common::Error("not built yet");
}

common::Error ExecuteQuery(const std::string&, config::GlobalConf, std::string*) {
  return common::Error("not built yet");
}

}  // namespace sql
