#include "vault/records.h"

#include <gtest/gtest.h>

namespace vault {
namespace {

using Field = std::string VaultServer::*;

VaultServer With(std::initializer_list<std::pair<Field, const char*>> values) {
  VaultServer s;
  for (auto [field, value] : values) s.*field = value;
  return s;
}

TEST(DecodeVaultServer, FillsFieldsByName) {
  struct Case {
    const char* json;
    VaultServer want;
  } cases[] = {
      {"null", {}},
      {"{}", {}},
      {R"({"TARVIK_PATH":"C:\\tarvik","TEMP_SQL_FILE":"t.sql"})",
       With({{&VaultServer::TARVIK_PATH, "C:\\tarvik"},
             {&VaultServer::TEMP_SQL_FILE, "t.sql"}})},
      // Letter case is ignored when no key matches exactly.
      {R"({"mssql_1c_pass":"p"})", With({{&VaultServer::MSSQL_1C_PASS, "p"}})},
      // Keys come in byte order: the lower-case one sorts last and wins.
      {R"({"jenkins_user":"low","JENKINS_USER":"up"})",
       With({{&VaultServer::JENKINS_USER, "low"}})},
      // Null leaves the field as it is.
      {R"({"JENKINS_PASS":"p","jenkins_pass":null})",
       With({{&VaultServer::JENKINS_PASS, "p"}})},
      {R"({"CLUSTER_1C_USER":null})", {}},
      // Other keys are ignored whatever their type.
      {R"({"port":8080,"list":[1],"obj":{"a":1},"flag":true,"COMMON_1C_USER":"u"})",
       With({{&VaultServer::COMMON_1C_USER, "u"}})},
  };
  for (const Case& c : cases) {
    VaultServer got;
    ASSERT_FALSE(decodeVaultServer(c.json, &got)) << c.json;
    EXPECT_EQ(FormatVaultServer(got), FormatVaultServer(c.want)) << c.json;
  }
}

TEST(DecodeVaultServer, WrongTypeFailsWithoutShowingValues) {
  for (const char* json :
       {R"({"MSSQL_1C_PASS":"s3cret","JENKINS_PASS":987654})",
        R"({"jenkins_pass":true})", R"({"JENKINS_PASS":{"a":"b"}})",
        R"({"JENKINS_PASS":["x"]})", R"("text")", "[1]", "{"}) {
    VaultServer got;
    got.TARVIK_PATH = "stale";
    base::Error err = decodeVaultServer(json, &got);
    ASSERT_TRUE(err) << json;
    EXPECT_EQ(got.TARVIK_PATH, "") << json;
    EXPECT_EQ(err.Message().find("987654"), std::string::npos);
    EXPECT_EQ(err.Message().find("s3cret"), std::string::npos);
  }
}

TEST(DecodeNextcloudTable, EveryValueIsTextOrNull) {
  std::map<std::string, std::string> table;
  ASSERT_FALSE(
      decodeNextcloudTable(R"({"zemt_sync":"pw","other":null})", &table));
  EXPECT_EQ(table, (std::map<std::string, std::string>{{"zemt_sync", "pw"},
                                                       {"other", ""}}));

  ASSERT_FALSE(decodeNextcloudTable("null", &table));
  EXPECT_TRUE(table.empty());

  for (const char* json :
       {R"({"zemt_sync":"pw","port":8080})", R"({"a":false})", R"({"a":{}})",
        R"(["pw"])", "nope"}) {
    base::Error err = decodeNextcloudTable(json, &table);
    EXPECT_TRUE(err) << json;
    EXPECT_TRUE(table.empty()) << json;
    EXPECT_EQ(err.Message().find("pw"), std::string::npos) << json;
  }
}

TEST(FormatVaultServer, TenValuesBetweenBraces) {
  EXPECT_EQ(FormatVaultServer(With({{&VaultServer::TARVIK_PATH, "a"},
                                    {&VaultServer::CLUSTER_1C_USER, "b"}})),
            "{a b        }");
  EXPECT_EQ(FormatVaultServer({}), "{         }");
  VaultServer all{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
  EXPECT_EQ(FormatVaultServer(all), "{1 2 3 4 5 6 7 8 9 10}");
}

}  // namespace
}  // namespace vault
