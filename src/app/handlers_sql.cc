#include "app/handlers.h"
#include "logger/logger.h"
#include "sql/mssql.h"

namespace app {

base::Error processSQL() {
  logger::LogOutput("Работаем с MSSQL", sql::logPrefix);
  std::string result;
  if (base::Error err = sql::ExecuteSQLFile(CLI, &result)) return err;
  logger::LogOutput(result, sql::logPrefix);
  return base::Error();
}

base::Error processQuery() {
  logger::LogOutput("Работаем с MSSQL", sql::logPrefix);
  std::string result;
  if (base::Error err =
          sql::ExecuteQuery(CLI.Sql.ExecQuery.Query, CLI, &result))
    return err;
  logger::LogOutput(result, sql::logPrefix);
  return base::Error();
}

}  // namespace app
