#include "config/parser.h"

#include <gtest/gtest.h>

namespace config {
namespace {

ParseOutcome Parse(const std::vector<std::string>& args,
                   GlobalConf* g = nullptr) {
  GlobalConf local;
  return ParseArgs(args, g ? g : &local);
}

TEST(ParseArgs, Failures) {
  struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{},
       "expected one of \"nextcloud\",  \"publication\",  \"rac\",  \"onec\",  "
       "\"sql\",  ..."},
      {{"rac"}, "missing flags: --cluster-uid=STRING"},
      {{"rac", "--cluster-uid", "X"}, "expected \"createdb\""},
      {{"nextcloud"}, "expected one of \"upload\",  \"download\""},
      {{"rac", "createdb", "--db-name", "N", "--db-pass", "P"},
       "missing flags: --cluster-uid=STRING"},
      {{"rac", "createdb"}, "missing flags: --cluster-uid=STRING"},
      {{"rac", "createdb", "--cluster-uid", "X"},
       "missing flags: --db-name=STRING, --db-pass=STRING"},
      {{"--bogus"}, "unknown flag --bogus"},
      {{"--login", "u", "nextcloud", "upload"}, "unknown flag --login"},
      {{"nextcloud", "--logn", "u"},
       "unknown flag --logn, did you mean \"--login\"?"},
      {{"nextcloud", "uplod"},
       "unexpected argument uplod, did you mean \"upload\"?"},
      {{"sq"}, "unexpected argument sq, did you mean \"sql\"?"},
      {{"sql", "exec-query", "--query", "q", "extra"},
       "unexpected argument extra"},
      {{"sql", "--port", "abc", "exec-query", "--query", "q"},
       "--port: expected a valid 64 bit int but got \"abc\""},
      {{"--use-vault=maybe", "sql"},
       "--use-vault: bool value must be one of true, 1, yes, false, 0, no but "
       "got \"maybe\""},
      {{"nextcloud", "upload", "--dir"},
       "--dir: expected a value but got nothing"},
      {{"-x"}, "unknown flag -x"},
      // A flag of the command where the value should be: the value is
      // missing, not "--remove".
      {{"publication", "--db", "--remove"},
       "--db: expected a value but got \"--remove\""},
      {{"nextcloud", "--password", "--login=u", "upload"},
       "--password: expected a value but got \"--login=u\""},
      {{"sql", "--user", "-c", "f.yaml", "exec-query", "--query", "q"},
       "--user: expected a value but got \"-c\""},
  };
  for (const auto& c : cases) {
    ParseOutcome out = Parse(c.args);
    EXPECT_EQ(out.kind, ParseOutcome::kError) << c.message;
    EXPECT_EQ(out.message, c.message);
  }
}

TEST(ParseArgs, FlagsOfCommandsAboveAreAcceptedAfterTheirCommand) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"nextcloud", "--login", "u", "upload"},
        std::vector<std::string>{"nextcloud", "upload", "--login=u"}}) {
    GlobalConf g;
    ParseOutcome out = Parse(args, &g);
    ASSERT_EQ(out.kind, ParseOutcome::kCommand) << out.message;
    EXPECT_EQ(out.command_path, "nextcloud upload");
    EXPECT_EQ(g.Nextcloud.Login, "u");
  }
}

TEST(ParseArgs, ValuesDefaultsAndShortFlags) {
  GlobalConf g;
  ParseOutcome out = Parse(
      {"-c", "conf.yaml", "rac", "--cluster-uid", "X", "createdb",
       "--db-name=N", "--db-pass", "P", "--jobs-unblock", "--use-vault=yes"},
      &g);
  ASSERT_EQ(out.kind, ParseOutcome::kCommand) << out.message;
  EXPECT_EQ(out.command_path, "rac createdb");
  EXPECT_EQ(g.ConfigFile, "conf.yaml");
  EXPECT_EQ(g.Rac.ClusterUID, "X");
  EXPECT_EQ(g.Rac.Createdb.DbName, "N");
  EXPECT_TRUE(g.Rac.Createdb.JobsUnblock);
  EXPECT_TRUE(g.UseVault);
  // Declared defaults satisfy required flags and fill every command's fields.
  EXPECT_EQ(g.Rac.Createdb.DbServer, "localhost");
  EXPECT_EQ(g.Rac.Createdb.DbUser, "_1CSrvUsr1");
  EXPECT_EQ(g.Vault.NextcloudSecrets.SecretPath, "Internal/Services/Nextcloud");

  GlobalConf g2;
  ASSERT_EQ(Parse({"--config-file", "conf.yaml", "sql", "--port=-5",
                   "exec-query", "--query", "select 1", "--use-vault=0"},
                  &g2)
                .kind,
            ParseOutcome::kCommand);
  EXPECT_EQ(g2.ConfigFile, "conf.yaml");
  EXPECT_EQ(g2.Sql.Port, -5);
  EXPECT_FALSE(g2.UseVault);
}

TEST(ParseArgs, HelpWinsOverMissingFlagsButNotOverUnknownOnes) {
  ParseOutcome out = Parse({"--help", "nextcloud", "upload"});
  EXPECT_EQ(out.kind, ParseOutcome::kHelp);
  EXPECT_EQ(out.command_path, "nextcloud upload");
  out = Parse({"rac", "createdb", "-h"});
  EXPECT_EQ(out.kind, ParseOutcome::kHelp);
  EXPECT_EQ(out.command_path, "rac createdb");
  out = Parse({"--help", "--bogus"});
  EXPECT_EQ(out.kind, ParseOutcome::kError);
}

TEST(ParseArgs, ValuesThatLookLikeFlags) {
  // Inline values are taken literally; words that name no flag here are
  // values even when they begin with a dash.
  GlobalConf g;
  ParseOutcome out =
      Parse({"publication", "--db=--remove", "--public-dir", "--bogus",
             "--cluster-port", "-5", "--webserver", "-hello"},
            &g);
  ASSERT_EQ(out.kind, ParseOutcome::kCommand) << out.message;
  EXPECT_EQ(g.Publication.Db, "--remove");
  EXPECT_FALSE(g.Publication.Remove);
  EXPECT_EQ(g.Publication.PublicDir, "--bogus");
  EXPECT_EQ(g.Publication.ClusterPort, "-5");
  EXPECT_EQ(g.Publication.Webserver, "-hello");

  // A help flag where a value should be still asks for help.
  out = Parse({"nextcloud", "upload", "--login", "--help"});
  EXPECT_EQ(out.kind, ParseOutcome::kHelp);
  EXPECT_EQ(out.command_path, "nextcloud upload");
}

TEST(ParseArgs, VersionAloneIsNoFailure) {
  EXPECT_EQ(Parse({"-v"}).kind, ParseOutcome::kVersion);
  GlobalConf g;
  ParseOutcome out = Parse({"--version", "vault", "nextcloud-secrets"}, &g);
  EXPECT_EQ(out.kind, ParseOutcome::kCommand);
  EXPECT_EQ(out.command_path, "vault nextcloud-secrets");
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(HelpText, RootListsLeavesAndEndsWithHint) {
  std::string root = HelpText("tarvik", "");
  EXPECT_EQ(root.rfind("Usage: tarvik <command> [flags]\n", 0), 0u);
  EXPECT_TRUE(Has(root, "  -c, --config-file=\"\""));
  EXPECT_TRUE(Has(
      root,
      "  publication --db=STRING [flags]\n    Работа с публикацией баз 1С"));
  EXPECT_TRUE(Has(root, "vault nextcloud-secrets"));
  EXPECT_TRUE(Has(
      root,
      "Run \"tarvik <command> --help\" for more information on a command.\n"));
}

TEST(HelpText, LeafShowsItsFlagsAndThoseAbove) {
  std::string help = HelpText("tarvik", "rac createdb");
  EXPECT_EQ(help.rfind("Usage: tarvik rac createdb --cluster-uid=STRING", 0),
            0u);
  EXPECT_TRUE(Has(help, "Создание базы 1С с помощью RAC"));
  EXPECT_TRUE(Has(help, "--use-vault"));
  EXPECT_TRUE(Has(help, "--ras-port=\"1545\""));
  EXPECT_TRUE(
      Has(help, "Пользователь  базы данных"));  // the double blank stays
  EXPECT_TRUE(Has(help, "--jobs-unblock "));
  EXPECT_FALSE(Has(help, "Commands:"));
  EXPECT_FALSE(Has(help, "Run \""));
  EXPECT_TRUE(Has(HelpText("tarvik", "sql exec-query"), "--port=1433"));
}

TEST(HelpText, LinesFitEightyColumns) {
  for (const CommandSpec& c : Commands()) {
    std::string help = HelpText("tarvik", std::string(c.path));
    size_t start = 0;
    while (start < help.size()) {
      size_t end = help.find('\n', start);
      std::string line = help.substr(start, end - start);
      size_t cells = 0;
      for (char ch : line)
        cells += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
      EXPECT_LE(cells, 80u) << line;
      start = end + 1;
    }
  }
}

}  // namespace
}  // namespace config
