#include "platform/command_line.h"

namespace platform {

std::string QuoteWindowsArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
    return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string BuildWindowsCommandLine(const std::string& program,
                                    const std::vector<std::string>& args) {
  std::string line = QuoteWindowsArgument(program);
  for (const std::string& a : args) {
    line.push_back(' ');
    line += QuoteWindowsArgument(a);
  }
  return line;
}

}  // namespace platform
