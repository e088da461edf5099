#include "config/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/text.h"

namespace config {
namespace {

class SettingsFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& content) {
    path_ =
        std::filesystem::temp_directory_path() /
        ("tarvik-settings-" +
         std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
         ".yaml");
    std::ofstream(path_, std::ios::binary) << content;
    return path_.string();
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::filesystem::path path_;
};

TEST_F(SettingsFileTest, DecodesKeysIntoAFreshRecord) {
  GlobalConf g;
  base::Error err = GetAllConf(Write(R"(
useVault: true
configfile: other.yaml
nextcloud:
  url: https://cloud
  upload:
    dir: D:/backup
publication:
  clusterPort: 1600
sql:
  port: 1434
  servername: db1
vault:
  roleId: role
  serverSecrets:
    jiraKey: ABC
unknown: ignored
)"),
                               &g);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(g.UseVault);
  EXPECT_EQ(g.ConfigFile, "other.yaml");
  EXPECT_EQ(g.Nextcloud.NextcloudURL, "https://cloud");
  EXPECT_EQ(g.Nextcloud.Upload.Dir, "D:/backup");
  EXPECT_EQ(g.Nextcloud.Upload.Postfix, "");  // no defaults from the model
  EXPECT_EQ(g.Publication.ClusterPort, "1600");
  EXPECT_EQ(g.Publication.HostURL, "");
  EXPECT_EQ(g.Sql.Port, 1434);
  EXPECT_EQ(g.Vault.RoleId, "role");
  EXPECT_EQ(g.Vault.ServerSecrets.JiraKey, "ABC");
}

TEST_F(SettingsFileTest, OnlySqlServernameLeavesTheRestEmpty) {
  GlobalConf g;
  ASSERT_FALSE(GetAllConf(Write("sql:\n  servername: db1\n"), &g));
  EXPECT_EQ(g.Sql.Servername, "db1");
  EXPECT_EQ(g.Sql.Port, 0);
  EXPECT_EQ(g.Sql.Database, "");
  EXPECT_EQ(g.Sql.ExecQuery.Query, "");
}

TEST_F(SettingsFileTest, EmptyFileGivesEmptyRecord) {
  GlobalConf g;
  g.ConfigFile = "x";
  EXPECT_FALSE(GetAllConf(Write(""), &g));
  EXPECT_EQ(g.ConfigFile, "");
}

TEST_F(SettingsFileTest, InvalidContentFailsNamingFileAndLine) {
  struct {
    const char* content;
    const char* part;
  } cases[] = {
      {"sql:\n  port: abc\n", "line 2"},
      {"sql:\n  port: \"1433\"\n", "sql.port"},
      {"useVault: maybe\n", "useVault"},
      {"nextcloud:\n  login: a\n  login: b\n", "already defined"},
      {"nextcloud: [1, 2]\n", "nextcloud"},
      {"nextcloud:\n  login: [a]\n", "nextcloud.login"},
      {"a: [unclosed\n", "line"},
      {"just text\n", "settings"},
  };
  for (const auto& c : cases) {
    GlobalConf g;
    std::string path = Write(c.content);
    base::Error err = GetAllConf(path, &g);
    ASSERT_TRUE(err) << c.content;
    // The path is quoted with escapes: a Windows path shows its backslashes
    // doubled.
    EXPECT_EQ(err.Message().rfind("в файле " + base::Quote(path) + ": ", 0), 0u)
        << err.Message();
    EXPECT_NE(err.Message().find(c.part), std::string::npos) << err.Message();
  }
}

TEST_F(SettingsFileTest, AliasesAreCheckedOnceEach) {
  // Twelve levels of ten aliases each: walked alias by alias this would be
  // 10^12 nodes.
  std::string text = "a0: &a0 {k: v}\n";
  for (int i = 1; i <= 12; ++i) {
    text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j)
      text += (j ? ", *a" : "*a") + std::to_string(i - 1);
    text += "]\n";
  }
  GlobalConf g;
  EXPECT_FALSE(GetAllConf(Write(text + "sql: {user: u}\n"), &g));
  EXPECT_EQ(g.Sql.User, "u");

  // A mapping that holds itself decodes like any other.
  EXPECT_FALSE(
      GetAllConf(Write("nextcloud: &n\n  login: u\n  upload: *n\n"), &g));
  EXPECT_EQ(g.Nextcloud.Login, "u");

  base::Error err = GetAllConf(Write("a: &a {k: 1, k: 2}\nb: *a\n"), &g);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("line 1"), std::string::npos) << err.Message();
}

TEST_F(SettingsFileTest, AFileBeyondOneMebibyteIsRefused) {
  GlobalConf g;
  std::string fits = "sql: {user: u}\n#";
  fits.resize(1 << 20, 'c');
  ASSERT_FALSE(GetAllConf(Write(fits), &g));
  EXPECT_EQ(g.Sql.User, "u");

  std::string path = Write(fits + "c");
  base::Error err = GetAllConf(path, &g);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "в файле " + base::Quote(path) +
                               ": the file is larger than 1048576 bytes");
  EXPECT_EQ(g.Sql.User, "");
}

TEST_F(SettingsFileTest, MissingFileGivesTheReadError) {
  GlobalConf g;
  base::Error err = GetAllConf("/nonexistent/settings.yaml", &g);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("/nonexistent/settings.yaml"),
            std::string::npos);
  EXPECT_EQ(err.Message().find("в файле"), std::string::npos);
}

TEST_F(SettingsFileTest, VaultRecordComesFromTheTopLevel) {
  std::string path = Write(R"(
url: https://vault.local:8200
roleId: r
secretId: s
serverSecrets:
  secretPath: clients/%1%/servers/%2%
nextcloudSecrets:
  secretKey: sync
vault:
  url: https://ignored
)");
  Vault v;
  ASSERT_FALSE(GetVaultConf(path, &v));
  EXPECT_EQ(v.VaultURL, "https://vault.local:8200");
  EXPECT_EQ(v.RoleId, "r");
  EXPECT_EQ(v.SecretId, "s");
  EXPECT_EQ(v.ServerSecrets.SecretPath, "clients/%1%/servers/%2%");
  EXPECT_EQ(v.NextcloudSecrets.SecretKey, "sync");

  Vault empty;
  ASSERT_FALSE(GetVaultConf(Write("vault:\n  url: https://x\n"), &empty));
  EXPECT_EQ(empty.VaultURL, "");
}

}  // namespace
}  // namespace config
