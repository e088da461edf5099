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

base::Error processCreatedb(const config::GlobalConf& settings) {
  if (!IsKnownDbms(settings.Onec.Createdb.Dbms))
    return base::Error::Final(onec::logPrefix,
                              "Неправильно указан параметр dbms");
  logger::LogOutput("Работаем с 1C, создаём базу", onec::logPrefix);
  if (base::Error err = onec::CreateDB(settings))
    return base::Wrap("Ошибка создания базы: ", err);
  return base::Error();
}

base::Error processRacCreatedb(const config::GlobalConf& settings) {
  if (!IsKnownDbms(settings.Rac.Createdb.Dbms))
    return base::Error::Final(rac::logPrefix,
                              "Неправильно указан параметр dbms");
  logger::LogOutput("Работаем с RAC, создаём базу 1С", rac::logPrefix);
  if (base::Error err = rac::CreateDB(settings))
    return base::Wrap("Ошибка создания базы: ", err);
  return base::Error();
}

}  // namespace app
