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
  // The Microsoft drivers and the driver manager read "}}" inside braces as
  // one "}".
  ConnectionSettings settings =
      Settings("ODBC Driver 18 for SQL Server", false,
               "sa;Trusted_Connection=yes", "p}w;Driver={x}");
  settings.database = "{db}";
  std::string text;
  ASSERT_FALSE(BuildConnectionString(settings, &text));
  EXPECT_EQ(text,
            "Driver={ODBC Driver 18 for SQL Server};Server=tcp:127.0.0.1,1433;"
            "Database={{db}}};APP=tarvik;Encrypt=no;Trusted_Connection=no;"
            "UID={sa;Trusted_Connection=yes};PWD={p}}w;Driver={x}}};");
}

TEST(BuildConnectionString, FreeTdsGetsEveryValueUnchanged) {
  // FreeTDS keeps "}}" as two characters: a value with "}" goes unbraced,
  // which the driver manager reads unchanged too.
  ConnectionSettings settings =
      Settings("FreeTDS", false, "CORP\\{ops}", "ab}c {x} ");
  settings.database = "база;1";
  std::string text;
  ASSERT_FALSE(BuildConnectionString(settings, &text));
  EXPECT_EQ(text,
            "Driver={FreeTDS};Server=127.0.0.1;Port=1433;Database={база;1};"
            "APP=tarvik;Encryption=off;ClientCharset=UTF-8;UID=CORP\\{ops};"
            "PWD=ab}c {x} ;");
  EXPECT_EQ(PasswordAttribute(settings), "PWD=ab}c {x} ;");
}

TEST(BuildConnectionString, FreeTdsRefusesWhatNoFormCarries) {
  struct Case {
    const char* user;
    const char* password;
    const char* database;
    const char* what;
  } cases[] = {
      {"sa", "p};Driver={x", "db", "Пароль MS SQL"},
      {"sa", "{p}", "db", "Пароль MS SQL"},
      {"s;a}", "p", "db", "Имя пользователя MS SQL"},
      {"sa", "p", "{db}", "Имя базы MS SQL"},
  };
  for (const Case& c : cases) {
    ConnectionSettings settings =
        Settings("FreeTDS", false, c.user, c.password);
    settings.database = c.database;
    std::string text;
    base::Error err = BuildConnectionString(settings, &text);
    ASSERT_TRUE(err) << c.user << " " << c.password << " " << c.database;
    EXPECT_EQ(err.Message(),
              std::string(c.what) +
                  " нельзя передать драйверу FreeTDS: в значении есть \"}\" "
                  "вместе с \";\" или с \"{\" в начале. Измените значение или "
                  "установите драйвер \"ODBC Driver 18 for SQL Server\"");
    EXPECT_EQ(err.Message().find(c.password), std::string::npos);
    EXPECT_EQ(text, "");
  }
}

TEST(ConnectionValue, BracesOnlyWhatNeedsIt) {
  EXPECT_EQ(ConnectionValue("plain value"), "plain value");
  EXPECT_EQ(ConnectionValue(""), "");
  EXPECT_EQ(ConnectionValue(" padded"), "{ padded}");
  EXPECT_EQ(ConnectionValue("a;b"), "{a;b}");
  EXPECT_EQ(ConnectionValue("}"), "{}}}");
}

TEST(HideSecret, RemovesOnlyThePasswordAttribute) {
  struct Case {
    const char* text;
    const char* attribute;
    const char* hidden;
  } cases[] = {
      // A one-letter password leaves the driver's words alone.
      {"[FreeTDS][SQL Server]Unable to connect to data source", "PWD=e;",
       "[FreeTDS][SQL Server]Unable to connect to data source"},
      {"bad: Driver={x};PWD=e;UID=sa; PWD=elephant;", "PWD=e;",
       "bad: Driver={x};PWD=***;UID=sa; PWD=elephant;"},
      {"Login failed: PWD={p}}w;x}; next", "PWD={p}}w;x};",
       "Login failed: PWD=***; next"},
      {"ends with PWD={a;b}", "PWD={a;b};", "ends with PWD=***"},
      {"nothing to hide", "", "nothing to hide"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HideSecret(c.text, c.attribute), c.hidden) << c.text;
  EXPECT_EQ(PasswordAttribute(Settings("FreeTDS", false, "", "e")), "");
}

}  // namespace
}  // namespace sql
