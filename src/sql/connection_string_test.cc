#include "sql/connection_string.h"

#include <gtest/gtest.h>

namespace sql {
namespace {

TEST(ChooseDriver, TakesTheFirstPreferredInstalledDriver) {
  struct Case {
    std::vector<std::string> installed;
    bool windows;
    const char* chosen;
  } cases[] = {
      {{"SQL Server", "ODBC Driver 17 for SQL Server",
        "ODBC Driver 18 for SQL Server"},
       true,
       "ODBC Driver 18 for SQL Server"},
      {{"SQL Server", "ODBC Driver 17 for SQL Server"},
       true,
       "ODBC Driver 17 for SQL Server"},
      {{"Microsoft Access Driver (*.mdb)", "SQL Server"}, true, "SQL Server"},
      {{"SQLite3", "FreeTDS", "ODBC Driver 17 for SQL Server"},
       false,
       "ODBC Driver 17 for SQL Server"},
      {{"SQLite3", "freetds"}, false, "freetds"},
  };
  for (const Case& c : cases) {
    std::string driver;
    base::Error err = ChooseDriver(c.installed, c.windows, &driver);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(driver, c.chosen);
  }
}

TEST(ChooseDriver, NamesTheDriversLookedForWhenNoneIsInstalled) {
  std::string driver;
  base::Error err = ChooseDriver({"SQLite3", "SQL Server"}, false, &driver);
  ASSERT_TRUE(err);
  EXPECT_EQ(
      err.Message(),
      "Не найден ODBC-драйвер для MS SQL: искали \"ODBC Driver 18 for SQL "
      "Server\", \"ODBC Driver 17 for SQL Server\", \"FreeTDS\"");
  EXPECT_TRUE(ChooseDriver({}, true, &driver));
  EXPECT_TRUE(ChooseDriver({"FreeTDS"}, true, &driver));
}

ConnectionSettings Settings(const char* driver, bool windows, const char* user,
                            const char* password) {
  return {driver, "localhost", "ZEMT_2NOL_service_db", user, password, windows};
}

TEST(BuildConnectionString, LocalDefaultInstanceAndLoginByUserName) {
  struct Case {
    ConnectionSettings settings;
    const char* expected;
  } cases[] = {
      // Empty user: integrated login even with a password set.
      {Settings("ODBC Driver 18 for SQL Server", true, "", "secret"),
       "Driver={ODBC Driver 18 for SQL Server};Server=lpc:localhost;"
       "Database=ZEMT_2NOL_service_db;APP=tarvik;Encrypt=no;Trusted_Connection="
       "yes;"},
      {Settings("SQL Server", true, "sa", "secret"),
       "Driver={SQL Server};Server=lpc:localhost;Database=ZEMT_2NOL_service_db;"
       "APP=tarvik;Encrypt=no;Trusted_Connection=no;UID=sa;PWD=secret;"},
      {Settings("ODBC Driver 17 for SQL Server", false, "sa", "secret"),
       "Driver={ODBC Driver 17 for SQL Server};Server=tcp:127.0.0.1,1433;"
       "Database=ZEMT_2NOL_service_db;APP=tarvik;Encrypt=no;Trusted_Connection="
       "no;"
       "UID=sa;PWD=secret;"},
      {Settings("FreeTDS", false, "", "secret"),
       "Driver={FreeTDS};Server=127.0.0.1;Port=1433;Database=ZEMT_2NOL_service_"
       "db;"
       "APP=tarvik;Encryption=off;ClientCharset=UTF-8;Trusted_Connection=yes;"},
      {Settings("FreeTDS", false, "CORP\\backup", "secret"),
       "Driver={FreeTDS};Server=127.0.0.1;Port=1433;Database=ZEMT_2NOL_service_"
       "db;"
       "APP=tarvik;Encryption=off;ClientCharset=UTF-8;UID=CORP\\backup;PWD="
       "secret;"},
  };
  for (const Case& c : cases) {
    std::string text;
    base::Error err = BuildConnectionString(c.settings, &text);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(text, c.expected);
  }
}

TEST(BuildConnectionString, WindowsAccountNeedsADriverThatCanLogItIn) {
  std::string text;
  base::Error err =
      BuildConnectionString(Settings("ODBC Driver 18 for SQL Server", true,
                                     "CORP\\backup", "Pa55word"),
                            &text);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("CORP\\backup"), std::string::npos);
  EXPECT_EQ(err.Message().find("Pa55word"), std::string::npos);
  EXPECT_EQ(text, "");
}

TEST(BuildConnectionString, ValuesCannotAddAttributes) {
  ConnectionSettings settings =
      Settings("FreeTDS", false, "sa;Trusted_Connection=yes", "p}w;Driver={x}");
  settings.database = "{db}";
  std::string text;
  ASSERT_FALSE(BuildConnectionString(settings, &text));
  EXPECT_EQ(
      text,
      "Driver={FreeTDS};Server=127.0.0.1;Port=1433;Database={{db}}};APP=tarvik;"
      "Encryption=off;ClientCharset=UTF-8;UID={sa;Trusted_Connection=yes};"
      "PWD={p}}w;Driver={x}}};");
}

TEST(ConnectionValue, BracesOnlyWhatNeedsIt) {
  EXPECT_EQ(ConnectionValue("plain value"), "plain value");
  EXPECT_EQ(ConnectionValue(""), "");
  EXPECT_EQ(ConnectionValue(" padded"), "{ padded}");
  EXPECT_EQ(ConnectionValue("a;b"), "{a;b}");
  EXPECT_EQ(ConnectionValue("}"), "{}}}");
}

TEST(HideSecret, RemovesThePasswordInEitherForm) {
  EXPECT_EQ(HideSecret("Login failed: PWD={p}}w;x}", "p}w;x"),
            "Login failed: PWD={***}");
  EXPECT_EQ(HideSecret("bad p}w;x here", "p}w;x"), "bad *** here");
  EXPECT_EQ(HideSecret("nothing to hide", ""), "nothing to hide");
}

}  // namespace
}  // namespace sql
