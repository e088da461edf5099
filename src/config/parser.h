// The command-line parser, driven by the model of model.h alone.
#ifndef TARVIK_CONFIG_PARSER_H_
#define TARVIK_CONFIG_PARSER_H_

#include <string>
#include <vector>

#include "config/conf.h"
#include "config/model.h"

namespace config {

struct ParseOutcome {
  enum Kind {
    kCommand,  // a command to run: |command_path|
    kHelp,     // show the help of |command_path|
    kVersion,  // --version without a command
    kError,    // |message| is the parse failure
  };
  Kind kind = kCommand;
  std::string command_path;
  std::string message;
};

// Resets |g| to the model's defaults, then reads |args| (the program's
// arguments without the program name) into it.
ParseOutcome ParseArgs(const std::vector<std::string>& args, GlobalConf* g);

// The help text of a command path, wrapped to 80 columns.
std::string HelpText(const std::string& program_name,
                     const std::string& command_path);

// "--name=PLACEHOLDER" as help and the missing-flags message show a flag.
std::string RenderFlag(const FlagSpec& flag);

}  // namespace config

#endif  // TARVIK_CONFIG_PARSER_H_
