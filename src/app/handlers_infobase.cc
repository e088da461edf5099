#include <string>

#include "app/handlers.h"
#include "logger/logger.h"
#include "onec/db.h"
#include "rac/db.h"

namespace app {

namespace {

bool IsKnownDbms(const std::string& dbms) {
  return dbms == "MSSQLServer" || dbms == "PostgreSQL" || dbms == "IBMDB2" ||
         dbms == "OracleDatabase";
}

}  // namespace

void processCreatedb() {
  if (!IsKnownDbms(CLI.Onec.Createdb.Dbms))
    logger::Fail("Неправильно указан параметр dbms", onec::logPrefix);
  logger::LogOutput("Работаем с 1C, создаём базу", onec::logPrefix);
  if (base::Error err = onec::CreateDB(CLI))
    logger::Fail("Ошибка создания базы: " + err.Message(), onec::logPrefix);
}

void processRacCreatedb() {
  if (!IsKnownDbms(CLI.Rac.Createdb.Dbms))
    logger::Fail("Неправильно указан параметр dbms", rac::logPrefix);
  logger::LogOutput("Работаем с RAC, создаём базу 1С", rac::logPrefix);
  if (base::Error err = rac::CreateDB(CLI))
    logger::Fail("Ошибка создания базы: " + err.Message(), rac::logPrefix);
}

}  // namespace app
