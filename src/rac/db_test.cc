#include "rac/db.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/host.h"
#include "platform/platform.h"
#include "support/fake_process_list.h"
#include "support/standin.h"

namespace rac {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// rac.exe stand-ins: one of version 8.3.20.2180 under a scratch installation
// root, one beside a fake running administration server.
class RacCreateDBTest : public testing::Test {
 protected:
  RacCreateDBTest() {
    host_.processes = &processes_;
    host_.installation = {(scratch_.path() / "1cv8").string(),
                          platform::kPathSeparator};
    versioned_ = scratch_.path() / "1cv8" / "8.3.20.2180" / "bin" / "rac.exe";
    standin::Install(versioned_);
    standin::SetResult(versioned_,
                       "infobase : 9a3c6f1e-5b1d-4f0e-8e3a-2d7c1b0f4a55\n");

    const fs::path bin = scratch_.path() / "8.3.22.1709" / "bin";
    beside_ras_ = bin / "rac.exe";
    standin::Install(beside_ras_);
    standin::SetResult(beside_ras_, "infobase : 1\n");
    processes_.paths["ras.exe"] = (bin / "ras.exe").string();

    config::Rac& r = conf_.Rac;
    r.ClusterUID = "c0ffee00-0000-4000-8000-000000000001";
    r.RasPort = "1545";
    r.Ver = "8.3.20.2180";
    r.Server = "srv1c";
    r.Createdb.DbName = "Зарплата";
    r.Createdb.Dbms = "MSSQLServer";
    r.Createdb.DbServer = "sql01";
    r.Createdb.DbUser = "sa";
    r.Createdb.DbPass = "db-secret";
  }

  standin::ScratchFolder scratch_;
  standin::FakeProcessList processes_;
  Host host_;
  fs::path versioned_;
  fs::path beside_ras_;
  config::GlobalConf conf_;
};

struct ArgumentsCase {
  const char* name;
  std::function<void(config::Rac&)> change;
  std::vector<std::string> expected;
};

TEST_F(RacCreateDBTest, ClientGetsTheArgumentsOfTheSettings) {
  std::string host;
  ASSERT_FALSE(common::GetHostname(&host));
  const std::vector<ArgumentsCase> cases = {
      {"cluster credentials, MSSQLServer",
       [](config::Rac& r) {
         r.ClusterUser = "admin";
         r.ClusterPass = "cluster-secret";
       },
       {"infobase", "create", "--create-database",
        "--license-distribution=allow", "--locale=ru",
        "--scheduled-jobs-deny=on", "--name=Зарплата", "--db-server=sql01",
        "--db-name=Зарплата", "--db-user=sa", "--db-pwd=db-secret",
        "--dbms=MSSQLServer", "srv1c:1545",
        "--cluster=c0ffee00-0000-4000-8000-000000000001",
        "--cluster-user=admin", "--cluster-pwd=cluster-secret",
        "--date-offset=2000"}},
      {"PostgreSQL, jobs unblocked, no server, no credentials",
       [](config::Rac& r) {
         r.Server = "";
         r.Createdb.Dbms = "PostgreSQL";
         r.Createdb.JobsUnblock = true;
       },
       {"infobase", "create", "--create-database",
        "--license-distribution=allow", "--locale=ru",
        "--scheduled-jobs-deny=off", "--name=Зарплата", "--db-server=sql01",
        "--db-name=Зарплата", "--db-user=sa", "--db-pwd=db-secret",
        "--dbms=PostgreSQL", host + ":1545",
        "--cluster=c0ffee00-0000-4000-8000-000000000001"}},
      {"cluster password only",
       [](config::Rac& r) { r.ClusterPass = "cluster-secret"; },
       {"infobase", "create", "--create-database",
        "--license-distribution=allow", "--locale=ru",
        "--scheduled-jobs-deny=on", "--name=Зарплата", "--db-server=sql01",
        "--db-name=Зарплата", "--db-user=sa", "--db-pwd=db-secret",
        "--dbms=MSSQLServer", "srv1c:1545",
        "--cluster=c0ffee00-0000-4000-8000-000000000001",
        "--cluster-pwd=cluster-secret", "--date-offset=2000"}},
  };
  for (const ArgumentsCase& c : cases) {
    SCOPED_TRACE(c.name);
    config::GlobalConf g = conf_;
    c.change(g.Rac);
    base::Error err = CreateDB(g, host_);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(standin::Arguments(versioned_), c.expected);
  }
  EXPECT_FALSE(standin::Ran(beside_ras_));
  const std::string logs = scratch_.OutputLog() + scratch_.ErrorLog();
  EXPECT_FALSE(Has(logs, "cluster-secret"));
  EXPECT_FALSE(Has(logs, "db-secret"));
}

TEST_F(RacCreateDBTest,
       WithoutVersionTheClientBesideTheAdministrationServerRuns) {
  conf_.Rac.Ver = "";
  base::Error err = CreateDB(conf_, host_);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_TRUE(standin::Ran(beside_ras_));
  EXPECT_FALSE(standin::Ran(versioned_));
}

TEST_F(RacCreateDBTest, AdministrationServerNotRunning) {
  conf_.Rac.Ver = "";
  processes_.paths.clear();
  base::Error err = CreateDB(conf_, host_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "Возможно не запущена и/или не установлена служба RAS");
}

TEST_F(RacCreateDBTest, MissingVersionedClientIsNamedBeforeAnythingStarts) {
  conf_.Rac.Ver = "8.3.21.1000";
  base::Error err = CreateDB(conf_, host_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "Не найден файл rac.exe по пути " +
                host_.installation.ToolPath("8.3.21.1000", "rac.exe"));
  EXPECT_FALSE(Has(scratch_.OutputLog(), "Начало создания базы"));
  EXPECT_FALSE(Has(scratch_.OutputLog(), "Запуск создания базы"));
}

TEST_F(RacCreateDBTest, ClientFailuresCarryItsOutput) {
  standin::SetResult(versioned_, "Ошибка соединения с сервером\n", "", 1);
  base::Error err = CreateDB(conf_, host_);
  ASSERT_TRUE(err);
  EXPECT_EQ(
      err.Message(),
      "Вывод команды: Ошибка соединения с сервером\n\nОшибка: exit status 1");

  standin::SetResult(versioned_, "infobase: no such answer\n");
  err = CreateDB(conf_, host_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "Вывод команды: infobase: no such answer\n\nОшибка: ");
}

TEST_F(RacCreateDBTest, SuccessWhereverTheAnswerStands) {
  standin::SetResult(versioned_, "warning: slow\ninfobase : 1\nmore\n");
  base::Error err = CreateDB(conf_, host_);
  EXPECT_FALSE(err) << err.Message();
}

}  // namespace
}  // namespace rac
