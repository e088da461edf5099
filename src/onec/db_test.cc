#include "onec/db.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/host.h"
#include "platform/platform.h"
#include "support/fake_process_list.h"
#include "support/fake_time.h"
#include "support/standin.h"

namespace onec {
namespace {

namespace fs = std::filesystem;

const char kSuccessLog[] =
    "\xEF\xBB\xBF\r\nСоздание информационной базы "
    "(\"Srvr=srv1c;Ref=Бухгалтерия\") "
    "успешно завершено\r\n";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The 1C client stand-in installed as version 8.3.20.2180 under a scratch
// installation root, found through a fake running cluster manager.
class OnecCreateDBTest : public testing::Test {
 protected:
  OnecCreateDBTest() {
    processes_.paths["rmngr.exe"] =
        "C:\\Program Files\\1cv8\\8.3.20.2180\\bin\\rmngr.exe  \r\r";
    host_.processes = &processes_;
    host_.installation = {(scratch_.path() / "1cv8").string(),
                          platform::kPathSeparator};
    fs::create_directories(scratch_.path() / "temp dir");
    host_.logFile = (scratch_.path() / "temp dir" / "onec.log").string();
    host_.clock = &clock_;
    host_.sleeper = &sleeper_;

    client_ = scratch_.path() / "1cv8" / "8.3.20.2180" / "bin" / "1cv8.exe";
    standin::Install(client_);
    standin::SetResult(client_, "");
    standin::SetOutLog(client_, kSuccessLog);

    config::OneC& c = conf_.Onec;
    c.Server = "srv1c";
    c.Port = "1541";
    c.Createdb.DbName = "Бухгалтерия 2024";
    c.Createdb.Dbms = "MSSQLServer";
    c.Createdb.DbServer = "sql01";
    c.Createdb.DbUser = "sa";
    c.Createdb.DbPass = "db-secret";
  }

  bool LogFileExists() const { return fs::exists(host_.logFile); }

  standin::ScratchFolder scratch_;
  standin::FakeProcessList processes_;
  fake_time::HandClock clock_;
  fake_time::InstantSleeper sleeper_{&clock_};
  Host host_;
  fs::path client_;
  config::GlobalConf conf_;
};

struct ArgumentsCase {
  const char* name;
  std::function<void(config::OneC&)> change;
  std::vector<std::string> expected;  // without the final "/Out <log>"
};

TEST_F(OnecCreateDBTest, ClientGetsTheArgumentsOfTheSettings) {
  std::string host;
  ASSERT_FALSE(common::GetHostname(&host));
  const std::vector<ArgumentsCase> cases = {
      {"cluster credentials, MSSQLServer",
       [](config::OneC& c) {
         c.ClusterUser = "admin";
         c.ClusterPass = "cluster-secret";
       },
       {"CREATEINFOBASE", "Srvr=tcp://srv1c:1541;", "SUsr=admin;",
        "SPwd=cluster-secret;", "SQLYOffs=2000;", "SchJobDn=Y;",
        "Ref=Бухгалтерия 2024;", "LicDstr=Y;", "DBMS=MSSQLServer;",
        "DBSrvr=sql01;", "DB=Бухгалтерия 2024;", "DBUID=sa;",
        "DBPwd=db-secret;", "CrSQLDB=Y;", "Locale=ru_RU"}},
      {"PostgreSQL, jobs unblocked, no server, no credentials",
       [](config::OneC& c) {
         c.Server = "";
         c.Createdb.Dbms = "PostgreSQL";
         c.Createdb.JobsUnblock = true;
       },
       {"CREATEINFOBASE", "Srvr=tcp://" + host + ":1541;", "SchJobDn=N;",
        "Ref=Бухгалтерия 2024;", "LicDstr=Y;", "DBMS=PostgreSQL;",
        "DBSrvr=sql01;", "DB=Бухгалтерия 2024;", "DBUID=sa;",
        "DBPwd=db-secret;", "CrSQLDB=Y;", "Locale=ru_RU"}},
      {"cluster user only",
       [](config::OneC& c) { c.ClusterUser = "admin"; },
       {"CREATEINFOBASE", "Srvr=tcp://srv1c:1541;", "SUsr=admin;",
        "SQLYOffs=2000;", "SchJobDn=Y;", "Ref=Бухгалтерия 2024;", "LicDstr=Y;",
        "DBMS=MSSQLServer;", "DBSrvr=sql01;", "DB=Бухгалтерия 2024;",
        "DBUID=sa;", "DBPwd=db-secret;", "CrSQLDB=Y;", "Locale=ru_RU"}},
      {"cluster password only",
       [](config::OneC& c) { c.ClusterPass = "cluster-secret"; },
       {"CREATEINFOBASE", "Srvr=tcp://srv1c:1541;", "SPwd=cluster-secret;",
        "SQLYOffs=2000;", "SchJobDn=Y;", "Ref=Бухгалтерия 2024;", "LicDstr=Y;",
        "DBMS=MSSQLServer;", "DBSrvr=sql01;", "DB=Бухгалтерия 2024;",
        "DBUID=sa;", "DBPwd=db-secret;", "CrSQLDB=Y;", "Locale=ru_RU"}},
  };
  for (const ArgumentsCase& c : cases) {
    SCOPED_TRACE(c.name);
    config::GlobalConf g = conf_;
    c.change(g.Onec);
    base::Error err = CreateDB(g, host_);
    EXPECT_FALSE(err) << err.Message();
    std::vector<std::string> expected = c.expected;
    expected.push_back("/Out " + host_.logFile);
    EXPECT_EQ(standin::Arguments(client_), expected);
    EXPECT_FALSE(LogFileExists());
  }
  const std::string logs = scratch_.OutputLog() + scratch_.ErrorLog();
  EXPECT_FALSE(Has(logs, "cluster-secret"));
  EXPECT_FALSE(Has(logs, "db-secret"));
}

TEST_F(OnecCreateDBTest, SuccessReportsEveryStepAndRemovesTheLog) {
  ASSERT_FALSE(CreateDB(conf_, host_));
  EXPECT_FALSE(LogFileExists());
  // In this order, each under the package's prefix.
  const std::string log = scratch_.OutputLog();
  EXPECT_FALSE(Has(log, "[Инфо]") && !Has(log, "[1C создание базы][Инфо]"));
  size_t at = 0;
  for (const std::string& line :
       {std::string("Начало создания базы"),
        std::string("Формирование аргументов"),
        std::string("Запуск создания базы"),
        std::string("Версия 1С: 8.3.20.2180"),
        "Запуск программы " + client_.string(), std::string("Ждём логи"),
        std::string("Прочитан лог 1С, размер в байтах: ") +
            std::to_string(sizeof(kSuccessLog) - 1) +
            ", текст: Создание информационной базы "
            "(\"Srvr=srv1c;Ref=Бухгалтерия\") "
            "успешно завершено",
        "Лог файл " + host_.logFile + " удалён",
        std::string("База успешно создалась")}) {
    size_t found = log.find(" " + line + "\n", at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found;
  }
}

TEST_F(OnecCreateDBTest, LogWithoutSuccessIsTheFailureAndIsRemoved) {
  standin::SetOutLog(
      client_, "  Начало создания\r\nОшибка СУБД: база уже существует\r\n");
  base::Error err = CreateDB(conf_, host_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "Начало создания\r\nОшибка СУБД: база уже существует");
  EXPECT_FALSE(LogFileExists());
  EXPECT_TRUE(
      Has(scratch_.OutputLog(), "Лог файл " + host_.logFile + " удалён"));
  EXPECT_FALSE(Has(scratch_.OutputLog(), "База успешно создалась"));
}

TEST_F(OnecCreateDBTest, LogInTheAnsiCodePageIsReadAsRussianText) {
  // "успешно завершено" and "Ошибка: база уже существует" in windows-1251.
  standin::SetOutLog(client_,
                     "\xf3\xf1\xef\xe5\xf8\xed\xee\x20\xe7\xe0\xe2\xe5\xf0\xf8"
                     "\xe5\xed\xee");
  EXPECT_FALSE(CreateDB(conf_, host_));

  standin::SetOutLog(
      client_,
      "\xce\xf8\xe8\xe1\xea\xe0\x3a\x20\xe1\xe0\xe7\xe0\x20\xf3"
      "\xe6\xe5\x20\xf1\xf3\xf9\xe5\xf1\xf2\xe2\xf3\xe5\xf2\r\n");
  base::Error err = CreateDB(conf_, host_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "Ошибка: база уже существует");
  EXPECT_FALSE(LogFileExists());
}

TEST_F(OnecCreateDBTest, ClientFailureCarriesItsOutputAndLeavesTheLog) {
  standin::SetResult(client_, "Нет лицензии\n", "", 3);
  base::Error err = CreateDB(conf_, host_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "\nВывод команды: Нет лицензии\n\nОшибка: exit status 3");
  EXPECT_TRUE(LogFileExists());
  EXPECT_FALSE(Has(scratch_.OutputLog(), "Ждём логи"));
}

TEST_F(OnecCreateDBTest, LogThatNeverFillsEndsTheWaitAndIsRemoved) {
  for (bool created : {false, true}) {
    SCOPED_TRACE(created ? "empty log" : "no log");
    if (created) {
      standin::SetOutLog(client_, "");
    } else {
      fs::remove(standin::WithSuffix(client_, ".outlog"));
    }
    const auto start = clock_.Now();
    base::Error err = CreateDB(conf_, host_);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "Лог файл " + host_.logFile +
                                 " не появился или пуст после ожидания в 60 с");
    EXPECT_EQ(clock_.Now() - start, host_.logWaitLimit);
    EXPECT_FALSE(LogFileExists());
  }
}

TEST_F(OnecCreateDBTest, MissingClientIsNamed) {
  fs::remove(client_);
  base::Error err = CreateDB(conf_, host_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "Не могу найти 1С по пути " + client_.string());
}

TEST(LogFile, IsOnecLogInTheTemporaryFolder) {
  EXPECT_EQ(Host().logFile,
            platform::TempDir() + platform::kPathSeparator + "onec.log");
}

}  // namespace
}  // namespace onec
