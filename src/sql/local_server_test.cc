#include "sql/local_server.h"

#include <gtest/gtest.h>

namespace sql {
namespace {

TEST(ResolveLocalServer, AcceptsNamesOfThisMachine) {
  struct Case {
    const char* servername;
    const char* local_name;
  } cases[] = {
      {"localhost", "localhost"},
      {"LocalHost", "LocalHost"},
      {".", "."},
      {"(local)", "(local)"},
      {"(LOCAL)", "(LOCAL)"},
      {"srv-1c-01", "srv-1c-01"},
      {"SRV-1C-01", "SRV-1C-01"},
      {" localhost ", "localhost"},
      {"127.0.0.1", "localhost"},
      {"127.10.0.254", "localhost"},
      {"::1", "localhost"},
      {"[::1]", "localhost"},
      {"0:0:0:0:0:0:0:1", "localhost"},
      {"0::0:1", "localhost"},
  };
  for (const Case& c : cases) {
    std::string local;
    base::Error err = ResolveLocalServer(c.servername, "Srv-1C-01", &local);
    EXPECT_FALSE(err) << c.servername << ": " << err.Message();
    EXPECT_EQ(local, c.local_name);
  }
}

TEST(ResolveLocalServer, RefusesEverythingElseWithAClearMessage) {
  const char* refused[] = {
      "db.example.org",
      "srv-1c-02",
      "localhost\\SQLEXPRESS",
      "localhost,1433",
      "tcp:localhost",
      "srv-1c-01.corp.local",
      "10.0.0.5",
      "127.0.0.1,1433",
      "128.0.0.1",
      "127.0.0.256",
      "127.0.0",
      "::2",
      "1::1",
      "::1::",
      "",
      "(local)\\SQLEXPRESS",
      "np:\\\\.\\pipe\\sql\\query",
  };
  for (const char* name : refused) {
    std::string local;
    base::Error err = ResolveLocalServer(name, "srv-1c-01", &local);
    ASSERT_TRUE(err) << name;
    EXPECT_NE(err.Message().find("только к экземпляру по умолчанию на этом "
                                 "компьютере"),
              std::string::npos)
        << err.Message();
  }
}

TEST(ResolveLocalServer, HostNameComparisonIgnoresCyrillicCase) {
  std::string local;
  EXPECT_FALSE(ResolveLocalServer("сервер-1с", "СЕРВЕР-1С", &local));
  EXPECT_TRUE(ResolveLocalServer("сервер-1с", "", &local));
}

}  // namespace
}  // namespace sql
