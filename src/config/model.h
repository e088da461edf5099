// The declarative model of tarvik's command line: one table of commands and
// one of flags, in declaration order. The parser, the help output and the
// settings-file reader are all driven by these tables and nothing else.
#ifndef TARVIK_CONFIG_MODEL_H_
#define TARVIK_CONFIG_MODEL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/conf.h"

namespace config {

struct CommandSpec {
  std::string_view path;  // command path, e.g. "nextcloud upload"
  std::string_view field =
      {};  // field path in GlobalConf, e.g. "Nextcloud.Upload"
  std::string_view help = {};
  bool leaf;
};

enum class FlagType { kBool, kText, kInt };

using BoolField = bool& (*)(GlobalConf&);
using TextField = std::string& (*)(GlobalConf&);
using IntField = int64_t& (*)(GlobalConf&);

// One row of the flag table. The rows set their members by name and leave
// out what they do not have.
struct FlagSpec {
  // The command path that declares it; "" is the root.
  std::string_view command = {};
  std::string_view name = {};           // long name without dashes
  char short_name = 0;                  // 0 when none
  const char* default_value = nullptr;  // nullptr when no default is declared
  bool required = false;
  std::string_view key = {};  // dotted settings-file key; "" when none
  std::string_view help = {};
  std::string_view field = {};  // field path in GlobalConf; "" for --help
  FlagType type = FlagType::kBool;
  BoolField boolean = nullptr;  // exactly one of the three accessors is set,
  TextField text = nullptr;     // matching |type| (none for --help)
  IntField integer = nullptr;
  // A settings file that does not name |key| gets the default all the same.
  bool default_when_absent = false;

  bool is_help() const { return field.empty(); }
  // Required and not satisfied by a declared default.
  bool must_be_given() const { return required && default_value == nullptr; }
};

const std::vector<CommandSpec>& Commands();
const std::vector<FlagSpec>& Flags();

// The command with this path, or nullptr. The root is the empty path.
const CommandSpec* FindCommand(std::string_view path);

// The flag or command name derived from a field name: "ConfigFile" gives
// "config-file", "SQLPassword" "sql-password", "ClusterUID" "cluster-uid".
std::string FlagNameFromField(std::string_view field_name);

// Sets the field of |f| in |g| to the flag's declared default, if it has one.
void ApplyDefault(const FlagSpec& f, GlobalConf* g);

// Resets every field of |g| to its declared default, or to empty, false, 0.
void ResetToDefaults(GlobalConf* g);

// The command path's parent ("nextcloud upload" -> "nextcloud", "rac" -> "").
std::string_view ParentCommand(std::string_view path);

// The commands from the root ("") down to |path|, root first.
std::vector<std::string_view> CommandChain(std::string_view path);

// The last word of a command path.
std::string_view CommandWord(std::string_view path);

}  // namespace config

#endif  // TARVIK_CONFIG_MODEL_H_
