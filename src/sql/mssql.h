// Running SQL text against the local SQL Server.
#ifndef TARVIK_SQL_MSSQL_H_
#define TARVIK_SQL_MSSQL_H_

#include <string>

#include "base/error.h"
#include "config/conf.h"

namespace sql {

inline const std::string logPrefix = "[MSSQL]";

// Runs the script file Sql.ExecFile.FilePath; prints and returns the result.
base::Error ExecuteSQLFile(const config::GlobalConf& g, std::string* result);

// Runs |query| in batches; |result| is "[v1 v2 ...]" of the last batch.
base::Error ExecuteQuery(const std::string& query, const config::GlobalConf& g,
                         std::string* result);

}  // namespace sql

#endif  // TARVIK_SQL_MSSQL_H_
