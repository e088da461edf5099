// The command-line parser and the help on argument vectors of any content:
// the input is split at line feeds into the program's arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/model.h"
#include "config/parser.h"

namespace {

std::vector<std::string> SplitLines(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 0) args.push_back(current);
  return args;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = SplitLines(data, size);
  config::GlobalConf conf;
  config::ParseOutcome out = config::ParseArgs(args, &conf);
  switch (out.kind) {
    case config::ParseOutcome::kError:
      Check(!out.message.empty());
      break;
    case config::ParseOutcome::kCommand: {
      const config::CommandSpec* cmd = config::FindCommand(out.command_path);
      Check(cmd != nullptr && cmd->leaf);
      break;
    }
    case config::ParseOutcome::kHelp: {
      Check(config::FindCommand(out.command_path) != nullptr);
      std::string program = args.empty() ? "tarvik" : args.back();
      Check(!config::HelpText(program, out.command_path).empty());
      break;
    }
    case config::ParseOutcome::kVersion:
      Check(out.command_path.empty());
      break;
  }
  // The same arguments give the same outcome: nothing leaks from one parse
  // into the next.
  config::GlobalConf again;
  config::ParseOutcome second = config::ParseArgs(args, &again);
  Check(second.kind == out.kind && second.command_path == out.command_path &&
        second.message == out.message);
  return 0;
}
