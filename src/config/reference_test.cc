// The administrators' documentation against the table of commands and flags:
// the committed reference is what the table makes, every flag and key is in
// its command's section, the guide names every command, and the example
// settings files use only keys the table knows, with placeholders for
// secrets, and never promise that a flag wins over the file.
#include "config/reference.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "config/settings_file.h"
#include "platform/platform.h"

namespace config {
namespace {

std::string SourcePath(const std::string& relative) {
  std::string root = platform::GetEnv("TARVIK_SOURCE_DIR");
  EXPECT_FALSE(root.empty())
      << "TARVIK_SOURCE_DIR is not set; run through ctest";
  return root + "/" + relative;
}

std::string ReadSource(const std::string& relative) {
  std::ifstream in(platform::PathFromUtf8(SourcePath(relative)),
                   std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << relative;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// |text| in backquotes, as the documents write names. (Appended piece by
// piece: GCC 12 warns wrongly about "`" + std::string at -O3.)
std::string InCode(std::string_view text) {
  std::string out = "`";
  out += text;
  out += '`';
  return out;
}

// The first line where two texts differ, for a readable failure.
std::string FirstDifference(const std::string& a, const std::string& b) {
  std::istringstream sa(a), sb(b);
  std::string la, lb;
  for (int line = 1;; ++line) {
    bool more_a = static_cast<bool>(std::getline(sa, la));
    bool more_b = static_cast<bool>(std::getline(sb, lb));
    if (!more_a && !more_b) return "";
    if (!more_a || !more_b || la != lb)
      return "line " + std::to_string(line) +
             ":\n  committed: " + (more_a ? la : "<end of file>") +
             "\n  from the table: " + (more_b ? lb : "<end of file>");
  }
}

TEST(Reference, CommittedFileIsWhatTheTableMakes) {
  std::string committed = ReadSource("docs/reference.ru.md");
  std::string made = ReferenceMarkdown();
  EXPECT_TRUE(committed == made)
      << "docs/reference.ru.md is out of date with src/config/model.cc; run "
         "`cmake --build build --target reference-doc` and commit it. First "
         "difference at "
      << FirstDifference(committed, made);
}

// The part of the reference from the heading that names |path| up to the
// next heading of a command or group.
std::string Section(const std::string& text, std::string_view path) {
  std::string heading = path.empty() ? "## Общие флаги" : InCode(path) + " — ";
  size_t start = std::string::npos;
  for (size_t at = text.find(heading); at != std::string::npos;
       at = text.find(heading, at + 1)) {
    size_t line = text.rfind('\n', at) + 1;
    if (text.compare(line, 3, "## ") == 0 ||
        text.compare(line, 4, "### ") == 0) {
      start = line;
      break;
    }
  }
  if (start == std::string::npos) return "";
  size_t end = text.find("\n## ", start + 1);
  size_t sub = text.find("\n### ", start + 1);
  return text.substr(start, std::min(end, sub) - start);
}

TEST(Reference, EveryFlagAndKeyIsInItsCommandsSection) {
  for (const std::string& text :
       {ReadSource("docs/reference.ru.md"), ReferenceMarkdown()}) {
    for (const FlagSpec& f : Flags()) {
      std::string section = Section(text, f.command);
      ASSERT_FALSE(section.empty())
          << "no section for command '" << f.command << "'";
      EXPECT_TRUE(section.find(InCode("--" + std::string(f.name))) !=
                  std::string::npos)
          << "--" << f.name << " of '" << f.command << "' is not documented";
      if (!f.key.empty()) {
        EXPECT_NE(section.find(InCode(f.key)), std::string::npos)
            << "key " << f.key << " is not documented";
      }
    }
  }
}

TEST(Reference, SecretsAreOnlyPlaceholders) {
  for (const FlagSpec& f : Flags()) {
    if (!IsSecretFlag(f)) continue;
    std::string value = ExampleValue(f);
    EXPECT_TRUE(value.starts_with("<") && value.ends_with(">")) << f.key;
  }
  for (const char* key :
       {"nextcloud.password", "sql.sqlpassword", "rac.clusterpass",
        "rac.createdb.dbpass", "onec.clusterpass", "onec.createdb.dbpass",
        "vault.secretId"}) {
    bool found = false;
    for (const FlagSpec& f : Flags())
      if (f.key == key) found = IsSecretFlag(f);
    EXPECT_TRUE(found) << key << " is not treated as a secret";
  }
}

TEST(Guide, NamesEveryCommand) {
  std::string guide = ReadSource("docs/guide.ru.md");
  for (const CommandSpec& c : Commands()) {
    if (!c.leaf) continue;
    EXPECT_TRUE(guide.find(InCode(c.path)) != std::string::npos)
        << "docs/guide.ru.md does not mention " << c.path;
  }
  EXPECT_NE(guide.find("(reference.ru.md)"), std::string::npos);
}

// Dotted keys of every scalar in a mapping, with their values.
void Leaves(const YAML::Node& node, const std::string& prefix,
            std::vector<std::pair<std::string, std::string>>* out) {
  for (const auto& item : node) {
    std::string key = prefix + item.first.as<std::string>();
    if (item.second.IsMap())
      Leaves(item.second, key + ".", out);
    else
      out->emplace_back(key, item.second.as<std::string>());
  }
}

// One commented example settings file for every command that runs: the
// keys are the table's (a mistyped key would be ignored without a word), the
// file decodes, and every secret in it is a placeholder.
TEST(Examples, OneSettingsFilePerCommandWithKnownKeysAndNoSecrets) {
  std::map<std::string, const FlagSpec*> by_key;
  for (const FlagSpec& f : Flags())
    if (!f.key.empty()) by_key[std::string(f.key)] = &f;

  for (const CommandSpec& c : Commands()) {
    if (!c.leaf || c.path == "vault nextcloud-secrets") continue;
    std::string name = std::string(c.path);
    for (char& ch : name)
      if (ch == ' ') ch = '-';
    std::string relative = "docs/examples/" + name + ".yaml";
    SCOPED_TRACE(relative);
    std::string text = ReadSource(relative);
    ASSERT_FALSE(text.empty());

    // vault server-secrets reads the Vault keys from the top level.
    bool top_level_vault = c.path == "vault server-secrets";
    std::string path = SourcePath(relative);
    if (top_level_vault) {
      Vault vault;
      EXPECT_FALSE(GetVaultConf(path, &vault));
    } else {
      GlobalConf conf;
      EXPECT_FALSE(GetAllConf(path, &conf));
    }

    std::vector<std::pair<std::string, std::string>> leaves;
    Leaves(YAML::Load(text), "", &leaves);
    EXPECT_FALSE(leaves.empty());
    for (const auto& [key, value] : leaves) {
      std::string table_key = top_level_vault ? "vault." + key : key;
      auto it = by_key.find(table_key);
      if (it == by_key.end()) {
        ADD_FAILURE() << "unknown key " << key;
        continue;
      }
      if (IsSecretFlag(*it->second)) {
        EXPECT_TRUE(value.empty() ||
                    (value.starts_with("<") && value.ends_with(">")))
            << key << " holds a value, not a placeholder";
      }
    }
  }
}

// The settings file replaces every flag, required ones too: an example that
// told an administrator a flag's value wins over the file's would have them
// reuse one file with another --db and publish or remove the wrong base.
TEST(Examples, NoneSaysAFlagWinsOverTheFile) {
  // Ways of saying it: "--db ... его значение заменит", "заменит
  // publication.db", "заменит значение из файла", "вместо значения из файла".
  const std::regex promises[] = {
      std::regex("--[a-z-]+[^.]*значени(е|я) замен(ит|ят|яет|яют)"),
      std::regex("замен[^ ]* (значени(е|я) )?(из файла|[a-z]+\\.[a-zA-Z.]+)"),
      std::regex("вместо (значени(я|й) )?из файла"),
  };
  for (const CommandSpec& c : Commands()) {
    if (!c.leaf || c.path == "vault nextcloud-secrets") continue;
    std::string name = std::string(c.path);
    std::replace(name.begin(), name.end(), ' ', '-');
    std::string relative = "docs/examples/" + name + ".yaml";
    SCOPED_TRACE(relative);

    // The comments as one text, a sentence may run over several lines.
    std::istringstream lines(ReadSource(relative));
    std::string comments, line;
    while (std::getline(lines, line)) {
      size_t hash = line.find('#');
      if (hash == std::string::npos) continue;
      std::istringstream words(line.substr(hash + 1));
      for (std::string word; words >> word;) comments += word + " ";
    }
    for (const std::regex& promise : promises) {
      std::smatch found;
      EXPECT_FALSE(std::regex_search(comments, found, promise))
          << "says a flag wins over the file: " << found.str();
    }
  }
}

}  // namespace
}  // namespace config
