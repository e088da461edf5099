// Context-sensitive help, laid out from the model and wrapped to 80 columns.
#include <algorithm>

#include "base/text.h"
#include "config/model.h"
#include "config/parser.h"

namespace config {

namespace {

const size_t kWidth = 80;
const size_t kMaxFlagColumn = 30;

// Word-wraps |text| to lines of at most |width| cells after |indent| blanks
// (the first line's indent is the caller's business).
std::string Wrap(const std::string& text, size_t indent, size_t first_used) {
  std::string out;
  size_t used = first_used;
  size_t avail = kWidth > indent ? kWidth - indent : 20;
  bool line_empty = true;
  for (const std::string& word : base::Split(text, " ")) {
    if (word.empty()) {
      // Keep deliberate double blanks (and a trailing blank) of the text.
      if (!line_empty) {
        out += " ";
        ++used;
      }
      continue;
    }
    size_t w = base::DisplayWidth(word);
    if (!line_empty && used + 1 + w > indent + avail) {
      out += '\n';
      out.append(indent, ' ');
      used = indent;
      line_empty = true;
    }
    if (!line_empty) {
      out += " ";
      ++used;
    }
    out += word;
    used += w;
    line_empty = false;
  }
  return out;
}

std::string FlagColumn(const FlagSpec& f) {
  std::string left = f.short_name ? std::string("  -") + f.short_name + ", "
                                  : std::string("      ");
  return left + RenderFlag(f);
}

std::string RequiredFlags(std::string_view path) {
  std::string out;
  for (std::string_view cmd : CommandChain(path))
    for (const FlagSpec& f : Flags())
      if (f.command == cmd && f.required)
        out += base::Concat({" ", RenderFlag(f)});
  return out;
}

bool IsBelow(std::string_view path, std::string_view ancestor) {
  if (ancestor.empty()) return true;
  return path.size() > ancestor.size() &&
         path.compare(0, ancestor.size(), ancestor) == 0 &&
         path[ancestor.size()] == ' ';
}

}  // namespace

std::string HelpText(const std::string& program_name,
                     const std::string& command_path) {
  const CommandSpec* cmd = FindCommand(command_path);
  std::string usage = "Usage: " + program_name;
  if (!command_path.empty()) usage += " " + command_path;
  usage += RequiredFlags(command_path);
  usage += cmd->leaf ? " [flags]" : " <command> [flags]";
  std::string out = Wrap(usage, 4, 0) + "\n";
  if (!cmd->help.empty())
    out += base::Concat({"\n", Wrap(std::string(cmd->help), 0, 0), "\n"});

  // Flags of the command and of every command above it, one group each.
  std::vector<std::vector<const FlagSpec*>> groups;
  for (std::string_view p : CommandChain(command_path)) {
    std::vector<const FlagSpec*> group;
    for (const FlagSpec& f : Flags())
      if (f.command == p) group.push_back(&f);
    if (!group.empty()) groups.push_back(group);
  }
  size_t column = 0;
  for (const auto& group : groups)
    for (const FlagSpec* f : group)
      column =
          std::max(column, std::min(FlagColumn(*f).size(), kMaxFlagColumn));
  column += 4;

  out += "\nFlags:\n";
  for (size_t g = 0; g < groups.size(); ++g) {
    if (g) out += "\n";
    for (const FlagSpec* f : groups[g]) {
      std::string left = FlagColumn(*f);
      out += left;
      if (left.size() + 2 > column) {
        out += '\n';
        out.append(column, ' ');
      } else {
        out += std::string(column - left.size(), ' ');
      }
      out += Wrap(std::string(f->help), column, column) + "\n";
    }
  }

  if (!cmd->leaf) {
    out += "\nCommands:\n";
    for (const CommandSpec& c : Commands()) {
      if (!c.leaf || !IsBelow(c.path, command_path)) continue;
      std::string line =
          "  " + std::string(c.path) + RequiredFlags(c.path) + " [flags]";
      out += Wrap(line.substr(2), 4, 2).insert(0, "  ") + "\n";
      out += "    " + Wrap(std::string(c.help), 4, 4) + "\n\n";
    }
    if (command_path.empty()) {
      out += "Run \"" + program_name +
             " <command> --help\" for more information on a command.\n";
    }
  }
  return out;
}

}  // namespace config
