#include "app/handlers.h"
#include "logger/logger.h"
#include "sql/mssql.h"

namespace app {

base::Error processSQL(const config::GlobalConf& settings) {
  logger::LogOutput("Работаем с MSSQL", sql::logPrefix);
  std::string result;
  if (base::Error err = sql::ExecuteSQLFile(settings, &result)) return err;
  logger::LogOutput(result, sql::logPrefix);
  return base::Error();
}

base::Error processQuery(const config::GlobalConf& settings) {
  logger::LogOutput("Работаем с MSSQL", sql::logPrefix);
  std::string result;
  if (base::Error err =
          sql::ExecuteQuery(settings.Sql.ExecQuery.Query, settings, &result))
    return err;
  logger::LogOutput(result, sql::logPrefix);
  return base::Error();
}

}  // namespace app
