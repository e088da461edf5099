#include "app/handlers.h"
#include "logger/logger.h"
#include "sql/mssql.h"

namespace app {

void processSQL() {
  logger::LogOutput("Работаем с MSSQL", sql::logPrefix);
  std::string result;
  if (base::Error err = sql::ExecuteSQLFile(CLI, &result))
    logger::Fail(err.Message(), sql::logPrefix);
  logger::LogOutput(result, sql::logPrefix);
}

void processQuery() {
  logger::LogOutput("Работаем с MSSQL", sql::logPrefix);
  std::string result;
  if (base::Error err =
          sql::ExecuteQuery(CLI.Sql.ExecQuery.Query, CLI, &result))
    logger::Fail(err.Message(), sql::logPrefix);
  logger::LogOutput(result, sql::logPrefix);
}

}  // namespace app
