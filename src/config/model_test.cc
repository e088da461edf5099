#include "config/model.h"

#include <gtest/gtest.h>

#include <set>

namespace config {
namespace {

TEST(FlagNameFromField, DerivesDashedLowerCase) {
  struct {
    const char* field;
    const char* name;
  } cases[] = {
      {"ConfigFile", "config-file"},
      {"UseVault", "use-vault"},
      {"SQLPassword", "sql-password"},
      {"HostURL", "host-url"},
      {"NextcloudURL", "nextcloud-url"},
      {"ClusterUID", "cluster-uid"},
      {"ApiKeySecrets", "api-key-secrets"},
      {"RoleId", "role-id"},
      {"ExecFile", "exec-file"},
      {"NextcloudSecrets", "nextcloud-secrets"},
  };
  for (const auto& c : cases) EXPECT_EQ(FlagNameFromField(c.field), c.name);
}

// Every flag's long name and every command word follow from its field name.
TEST(Model, NamesFollowFieldNames) {
  for (const FlagSpec& f : Flags()) {
    if (f.is_help()) continue;
    std::string_view field = f.field.substr(f.field.rfind('.') + 1);
    EXPECT_EQ(FlagNameFromField(field), f.name) << f.field;
  }
  for (const CommandSpec& c : Commands()) {
    if (c.path.empty()) continue;
    std::string_view field = c.field.substr(c.field.rfind('.') + 1);
    EXPECT_EQ(FlagNameFromField(field), CommandWord(c.path)) << c.field;
  }
}

TEST(Model, EveryFlagBelongsToACommandAndHasOneAccessor) {
  std::set<std::string> keys;
  for (const FlagSpec& f : Flags()) {
    EXPECT_NE(FindCommand(f.command), nullptr) << f.name;
    if (f.is_help()) continue;
    int accessors =
        (f.boolean != nullptr) + (f.text != nullptr) + (f.integer != nullptr);
    EXPECT_EQ(accessors, 1) << f.name;
    EXPECT_TRUE(keys.insert(std::string(f.key)).second)
        << "duplicate key " << f.key;
  }
}

TEST(ResetToDefaults, SetsDeclaredDefaultsEverywhere) {
  GlobalConf g;
  g.Nextcloud.Login = "left over";
  ResetToDefaults(&g);
  EXPECT_EQ(g.Nextcloud.Login, "");
  EXPECT_EQ(g.Nextcloud.Upload.Postfix, "latest");
  EXPECT_EQ(g.Vault.NextcloudSecrets.SecretPath, "Internal/Services/Nextcloud");
  EXPECT_EQ(g.Sql.Port, 1433);
  EXPECT_EQ(g.Publication.PublicFile, "./config/templates/default.vrd");
  EXPECT_FALSE(g.Rac.Createdb.JobsUnblock);
}

}  // namespace
}  // namespace config
