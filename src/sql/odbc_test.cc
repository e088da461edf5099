// Runs batches through the real driver manager with the SQLite ODBC driver.
// StepAPI makes the driver read rows from the database as they are fetched,
// the way a server streams them, so an error can arrive after the first row.
#include "sql/odbc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

namespace sql {
namespace {

class OdbcTest : public testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "the SQLite ODBC driver is a unixODBC test peer";
#endif
    database_ =
        std::filesystem::temp_directory_path() /
        ("tarvik-odbc-" + std::to_string(std::random_device()()) + ".db");
    std::filesystem::remove(database_);
    ASSERT_FALSE(environment_.Open());
    base::Error err = connection_.Open("Driver=libsqlite3odbc.so;Database=" +
                                       database_.string() + ";StepAPI=1");
    ASSERT_FALSE(err) << err.Message();
  }
  void TearDown() override { std::filesystem::remove(database_); }

  std::vector<std::string> Run(const std::string& batch) {
    std::vector<std::string> values{"stale"};
    base::Error err = connection_.RunBatch(batch, &values);
    EXPECT_FALSE(err) << batch << ": " << err.Message();
    return values;
  }

  std::string Fail(const std::string& batch) {
    std::vector<std::string> values;
    base::Error err = connection_.RunBatch(batch, &values);
    EXPECT_TRUE(err) << batch;
    return err.Message();
  }

  std::filesystem::path database_;
  OdbcEnvironment environment_;
  OdbcConnection connection_{environment_};
};

TEST_F(OdbcTest, ReadsTheFirstColumnAsText) {
  EXPECT_EQ(Run("CREATE TABLE t (x INTEGER)"), std::vector<std::string>{});
  EXPECT_EQ(Run("DELETE FROM t WHERE 1 = 0"), std::vector<std::string>{});
  EXPECT_EQ(Run("SELECT 1 UNION ALL SELECT 2.5 UNION ALL SELECT 'Ёж' UNION ALL "
                "SELECT ''"),
            (std::vector<std::string>{"1", "2.5", "Ёж", ""}));
  EXPECT_EQ(Run("SELECT x FROM t"), std::vector<std::string>{});
}

TEST_F(OdbcTest, ReadsValuesLongerThanOneRead) {
  std::vector<std::string> values =
      Run("SELECT replace(hex(zeroblob(2500)), '0', 'Ж') UNION ALL SELECT "
          "hex(zeroblob(6000))");
  std::string cyrillic;
  for (int i = 0; i < 5000; ++i) cyrillic += "Ж";
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0], cyrillic);
  EXPECT_EQ(values[1], std::string(12000, '0'));
}

TEST_F(OdbcTest, RowsOfOtherThanOneColumnOrNullAreErrors) {
  EXPECT_EQ(Fail("SELECT 1, 2"),
            "Число столбцов в строке результата: 2, а должен быть ровно один");
  EXPECT_EQ(
      Fail("SELECT 1 UNION ALL SELECT NULL"),
      "В строке результата значение NULL: его нельзя преобразовать в текст");
  // No row, nothing to convert.
  EXPECT_EQ(Run("SELECT 1, 2 WHERE 1 = 0"), std::vector<std::string>{});
}

TEST_F(OdbcTest, AnErrorAfterTheFirstRowFailsTheBatch) {
  EXPECT_NE(Fail("SELECT 1 UNION ALL SELECT abs(-9223372036854775808)")
                .find("integer overflow"),
            std::string::npos);
}

TEST_F(OdbcTest, DriverErrorsCarryTheirState) {
  std::string message = Fail("SELECT * FROM missing");
  EXPECT_NE(message.find("no such table: missing"), std::string::npos)
      << message;
  EXPECT_NE(message.find("(SQLSTATE "), std::string::npos) << message;
}

TEST(OdbcConnectionOpen, FailsWithTheDriverManagersMessage) {
#ifdef _WIN32
  GTEST_SKIP() << "unixODBC wording";
#endif
  OdbcEnvironment environment;
  ASSERT_FALSE(environment.Open());
  OdbcConnection connection(environment);
  base::Error err = connection.Open("Driver={No Such Driver};Database=x");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("No Such Driver"), std::string::npos)
      << err.Message();
}

}  // namespace
}  // namespace sql
