#include "config/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "support/scratch_folder.h"

namespace config {
namespace {

class SettingsFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& content) {
    std::ofstream(path_, std::ios::binary) << content;
    return path_.string();
  }
  scratch::Folder scratch_{"settings"};
  std::filesystem::path path_ = scratch_.path() / "settings.yaml";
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

TEST_F(SettingsFileTest, TransferKeysAFileDoesNotNameKeepTheirDefaults) {
  // A nightly job's older settings file gets chunking and retries unedited.
  GlobalConf g;
  ASSERT_FALSE(GetAllConf(Write("nextcloud:\n  login: u\n"), &g));
  EXPECT_EQ(g.Nextcloud.Retries, 3);
  EXPECT_EQ(g.Nextcloud.LimitRate, "");
  EXPECT_EQ(g.Nextcloud.Upload.ChunkSize, 64);
  EXPECT_FALSE(g.Nextcloud.Upload.Force);
  EXPECT_EQ(g.Nextcloud.Upload.MaxAge, "");
  EXPECT_EQ(g.Nextcloud.Upload.Id, "");  // other keys stay empty

  ASSERT_FALSE(GetAllConf(Write("nextcloud:\n  retries: 0\n  limitRate: 2M\n"
                                "  upload:\n    chunkSize: 0\n    force: true\n"
                                "    maxAge: 26h\n"),
                          &g));
  EXPECT_EQ(g.Nextcloud.Retries, 0);
  EXPECT_EQ(g.Nextcloud.LimitRate, "2M");
  EXPECT_EQ(g.Nextcloud.Upload.ChunkSize, 0);
  EXPECT_TRUE(g.Nextcloud.Upload.Force);
  EXPECT_EQ(g.Nextcloud.Upload.MaxAge, "26h");
}

TEST_F(SettingsFileTest, EmptyFileGivesEmptyRecord) {
  GlobalConf g;
  g.ConfigFile = "x";
  EXPECT_FALSE(GetAllConf(Write(""), &g));
  EXPECT_EQ(g.ConfigFile, "");
}

TEST_F(SettingsFileTest, InvalidContentFailsNamingFileAndLine) {
  // The file's line and column, then what is wrong, in tarvik's own words;
  // the YAML reader's own messages (the unclosed list) stay as it words them.
  struct {
    const char* content;
    const char* part;
  } cases[] = {
      {"sql:\n  port: abc\n",
       "строка 2, столбец 9: поле sql.port ждёт целое число, получено: "
       "\"abc\""},
      {"sql:\n  port: \"1433\"\n",
       "поле sql.port ждёт целое число, получено: текст в кавычках \"1433\""},
      {"useVault: maybe\n",
       "поле useVault ждёт логическое значение (true или false), получено: "
       "\"maybe\""},
      {"useVault: {a: 1}\n",
       "строка 1, столбец 11: поле useVault ждёт логическое значение (true "
       "или false), получено: словарь"},
      {"nextcloud:\n  login: a\n  login: b\n",
       "строка 3, столбец 3: ключ \"login\" задан дважды"},
      {"nextcloud: [1, 2]\n",
       "раздел nextcloud должен быть словарём ключей, получено: список"},
      {"nextcloud:\n  upload: 5\n",
       "раздел nextcloud.upload должен быть словарём ключей, получено: \"5\""},
      {"nextcloud:\n  login: [a]\n",
       "поле nextcloud.login ждёт текст, получено: список"},
      {"a: [unclosed\n", "line"},
      {"just text\n",
       "файл настроек должен быть словарём ключей, получено: \"just text\""},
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
    const std::string n = std::to_string(i);
    text += base::Concat({"a", n, ": &a", n, " ["});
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
  EXPECT_NE(err.Message().find("строка 1"), std::string::npos) << err.Message();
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
  EXPECT_EQ(err.Message(),
            "в файле " + base::Quote(path) + ": файл больше 1048576 байт");
  EXPECT_EQ(g.Sql.User, "");
}

TEST_F(SettingsFileTest, AFileNotInUtf8IsRefusedWhereItsFirstBadByteIs) {
  // Saved as "ANSI" in Notepad: windows-1251 bytes.
  std::string path = Write(
      "nextcloud:\n  download:\n    url: http://127.0.0.1:1/"
      "\xC1\xFD\xEA\xE0\xEF.bak\n");
  GlobalConf g;
  base::Error err = GetAllConf(path, &g);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "в файле " + base::Quote(path) +
                ": строка 3, столбец 29: байт 0xC1 не из кодировки UTF-8: "
                "файл сохранён в другой кодировке (например, ANSI). "
                "Сохраните его в кодировке UTF-8");
  EXPECT_EQ(g.Nextcloud.Download.URL, "");

  // Columns count characters, not bytes; the Vault reader refuses it too.
  Vault v;
  err = GetVaultConf(Write("roleId: роль\nsecretId: ключ-\xEA\xEB\n"), &v);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find(": строка 2, столбец 16: байт 0xEA "),
            std::string::npos)
      << err.Message();
  EXPECT_EQ(v.SecretId, "");
}

TEST_F(SettingsFileTest, UnicodeFilesWithAByteOrderMarkAreRead) {
  GlobalConf g;
  ASSERT_FALSE(GetAllConf(Write("\xEF\xBB\xBFsql:\n  user: Пётр\n"), &g));
  EXPECT_EQ(g.Sql.User, "Пётр");

  // The release bundle's examples: UTF-8 with the mark and CRLF line ends.
  Vault v;
  ASSERT_FALSE(GetVaultConf(Write("\xEF\xBB\xBFurl: 'https://v:8200'\r\n"
                                  "roleId: роль\r\n"),
                            &v));
  EXPECT_EQ(v.VaultURL, "https://v:8200");
  EXPECT_EQ(v.RoleId, "роль");

  // Notepad's "Unicode": UTF-16 little-endian with its byte-order mark.
  std::u16string wide = u"\xFEFFsql:\r\n  user: Пётр\r\n";
  std::string bytes;
  for (char16_t c : wide) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  GlobalConf g16;
  base::Error err = GetAllConf(Write(bytes), &g16);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(g16.Sql.User, "Пётр");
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
