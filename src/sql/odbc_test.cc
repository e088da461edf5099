// The driver manager's own failure reaches the caller. Batches, rows and
// the server's messages are shown end to end through FreeTDS against a TDS
// stand-in (tests/e2e/test_sql.py).
#include "sql/odbc.h"

#include <gtest/gtest.h>

#include <string>

namespace sql {
namespace {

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
