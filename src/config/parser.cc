#include "config/parser.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

#include "base/text.h"
#include "config/model.h"

namespace config {

namespace {

// The direct subcommands of |path|, in declaration order.
std::vector<const CommandSpec*> Subcommands(std::string_view path) {
  std::vector<const CommandSpec*> subs;
  for (const CommandSpec& c : Commands())
    if (!c.path.empty() && ParentCommand(c.path) == path) subs.push_back(&c);
  return subs;
}

// Flags accepted once |path| has been reached: its own and those of every
// command above it, the root included; the deepest declaration wins.
std::vector<const FlagSpec*> FlagsInScope(std::string_view path) {
  std::vector<const FlagSpec*> flags;
  for (std::string_view cmd : CommandChain(path))
    for (const FlagSpec& f : Flags())
      if (f.command == cmd) flags.push_back(&f);
  return flags;
}

const FlagSpec* FindLong(std::string_view path, std::string_view name) {
  std::vector<const FlagSpec*> scope = FlagsInScope(path);
  for (auto it = scope.rbegin(); it != scope.rend(); ++it)
    if ((*it)->name == name) return *it;
  return nullptr;
}

const FlagSpec* FindShort(std::string_view path, char name) {
  for (const FlagSpec* f : FlagsInScope(path))
    if (f->short_name != 0 && f->short_name == name) return f;
  return nullptr;
}

size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t subst = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, subst});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// ", did you mean ...?" for the candidates close to |typed|, or "".
std::string Suggest(std::string_view typed,
                    const std::vector<std::string>& candidates) {
  std::vector<std::string> close;
  for (const std::string& c : candidates) {
    bool prefix = c.compare(0, typed.size(), typed) == 0;
    if ((prefix || EditDistance(typed, c) <= 2) &&
        std::find(close.begin(), close.end(), c) == close.end())
      close.push_back(c);
  }
  if (close.empty()) return "";
  std::string list;
  for (size_t i = 0; i < close.size(); ++i) {
    if (i) list += ", ";
    list += "\"" + close[i] + "\"";
  }
  return close.size() == 1 ? ", did you mean " + list + "?"
                           : ", did you mean one of " + list + "?";
}

// A flag's value: the words of the command line. The settings file and the
// Vault variables take other words (settings_file.cc, vault/client.cc).
bool ParseBool(std::string_view text, bool* value) {
  return base::ParseBool(text, {"true", "1", "yes"}, {"false", "0", "no"},
                         value);
}

bool ParseInt(const std::string& text, int64_t* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size()) return false;
  *value = v;
  return true;
}

// Quoted command words joined as a missing-command message lists them.
std::string ExpectedCommands(std::string_view path) {
  std::vector<const CommandSpec*> subs = Subcommands(path);
  if (subs.size() == 1)
    return "expected \"" + std::string(CommandWord(subs[0]->path)) + "\"";
  std::string list;
  for (size_t i = 0; i < subs.size() && i < 5; ++i) {
    if (i) list += ",  ";
    list += base::Concat({"\"", CommandWord(subs[i]->path), "\""});
  }
  if (subs.size() > 5) list += ",  ...";
  return "expected one of " + list;
}

class Parser {
 public:
  Parser(const std::vector<std::string>& args, GlobalConf* g)
      : args_(args), g_(g) {}

  ParseOutcome Run() {
    ResetToDefaults(g_);
    for (pos_ = 0; pos_ < args_.size() && structural_error_.empty(); ++pos_) {
      const std::string& arg = args_[pos_];
      if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
        LongFlag(arg);
      } else if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
        ShortFlag(arg);
      } else {
        Word(arg);
      }
    }
    ParseOutcome out;
    out.command_path = path_;
    if (!structural_error_.empty()) return Error(structural_error_);
    if (help_) {
      out.kind = ParseOutcome::kHelp;
      return out;
    }
    if (!value_error_.empty()) return Error(value_error_);
    for (std::string_view cmd : CommandChain(path_)) {
      std::string missing = MissingFlags(cmd);
      if (!missing.empty()) return Error("missing flags: " + missing);
    }
    if (path_.empty() && g_->Version) {
      out.kind = ParseOutcome::kVersion;
      return out;
    }
    if (!FindCommand(path_)->leaf) return Error(ExpectedCommands(path_));
    return out;
  }

 private:
  static ParseOutcome Error(const std::string& message) {
    ParseOutcome out;
    out.kind = ParseOutcome::kError;
    out.message = message;
    return out;
  }

  void LongFlag(const std::string& arg) {
    size_t eq = arg.find('=');
    std::string name =
        arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const FlagSpec* flag = FindLong(path_, name);
    if (!flag) {
      std::vector<std::string> candidates;
      for (const FlagSpec* f : FlagsInScope(path_))
        candidates.push_back("--" + std::string(f->name));
      std::string typed = "--" + name;
      structural_error_ = "unknown flag " + typed + Suggest(typed, candidates);
      return;
    }
    if (eq == std::string::npos) {
      Apply(*flag, nullptr);
    } else {
      std::string value = arg.substr(eq + 1);
      Apply(*flag, &value);
    }
  }

  void ShortFlag(const std::string& arg) {
    const FlagSpec* flag = FindShort(path_, arg[1]);
    if (!flag) {
      // Any one-letter flag is within reach of any other: no suggestions.
      structural_error_ = "unknown flag " + arg.substr(0, 2);
      return;
    }
    if (arg.size() == 2) {
      Apply(*flag, nullptr);
    } else {
      // "-c=file" or "-cfile".
      std::string value = arg.substr(arg[2] == '=' ? 3 : 2);
      Apply(*flag, &value);
    }
  }

  void Word(const std::string& arg) {
    std::string next = path_.empty() ? arg : path_ + " " + arg;
    const CommandSpec* cmd = FindCommand(next);
    if (cmd && !arg.empty() && arg.find(' ') == std::string::npos) {
      path_ = next;
      return;
    }
    std::vector<std::string> candidates;
    for (const CommandSpec* c : Subcommands(path_))
      candidates.emplace_back(CommandWord(c->path));
    structural_error_ = "unexpected argument " + arg + Suggest(arg, candidates);
  }

  // Sets the flag from its inline value, or takes the next argument for
  // flags that need one.
  void Apply(const FlagSpec& flag, const std::string* inline_value) {
    if (flag.is_help()) {
      help_ = true;
      return;
    }
    std::string label = "--" + std::string(flag.name);
    if (flag.type == FlagType::kBool) {
      bool value = true;
      if (inline_value && !ParseBool(*inline_value, &value)) {
        SetValueError(label +
                      ": bool value must be one of true, 1, yes, "
                      "false, 0, no but got \"" +
                      *inline_value + "\"");
        return;
      }
      flag.boolean(*g_) = value;
      given_.insert(&flag);
      return;
    }
    std::string value;
    if (inline_value) {
      value = *inline_value;
    } else if (pos_ + 1 < args_.size() && NamesFlagInScope(args_[pos_ + 1])) {
      // "--db --remove": the value was left out. The flag is read as a flag
      // (so "--login --help" still shows help); "--db=--remove" passes it
      // as a value.
      SetValueError(label + ": expected a value but got \"" + args_[pos_ + 1] +
                    "\"");
      return;
    } else if (pos_ + 1 < args_.size()) {
      value = args_[++pos_];
    } else {
      SetValueError(label + ": expected a value but got nothing");
      return;
    }
    if (flag.type == FlagType::kInt) {
      int64_t number = 0;
      if (!ParseInt(value, &number)) {
        SetValueError(label + ": expected a valid 64 bit int but got \"" +
                      value + "\"");
        return;
      }
      flag.integer(*g_) = number;
    } else {
      flag.text(*g_) = value;
    }
    given_.insert(&flag);
  }

  // True when |arg| is, as a whole, a flag accepted at this point:
  // "--name", "--name=value", "-x" or "-x=value". A word such as "-5" or
  // "-hello" is no flag name and may be a value.
  bool NamesFlagInScope(const std::string& arg) const {
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      std::string_view name = std::string_view(arg).substr(2);
      return FindLong(path_, name.substr(0, name.find('='))) != nullptr;
    }
    if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-' &&
        (arg.size() == 2 || arg[2] == '='))
      return FindShort(path_, arg[1]) != nullptr;
    return false;
  }

  void SetValueError(const std::string& message) {
    if (value_error_.empty()) value_error_ = message;
  }

  // The flags of |command| that must be given and were not, sorted, joined.
  std::string MissingFlags(std::string_view command) {
    std::vector<std::string> missing;
    for (const FlagSpec& f : Flags())
      if (f.command == command && f.must_be_given() && !given_.count(&f))
        missing.push_back(RenderFlag(f));
    std::sort(missing.begin(), missing.end());
    std::string out;
    for (size_t i = 0; i < missing.size(); ++i) {
      if (i) out += ", ";
      out += missing[i];
    }
    return out;
  }

  const std::vector<std::string>& args_;
  GlobalConf* g_;
  size_t pos_ = 0;
  std::string path_;
  bool help_ = false;
  std::set<const FlagSpec*> given_;
  std::string structural_error_;  // unknown flag or unexpected word
  std::string value_error_;       // first bad value
};

}  // namespace

std::string RenderFlag(const FlagSpec& flag) {
  std::string out = "--" + std::string(flag.name);
  if (flag.type == FlagType::kBool) return out;
  if (flag.default_value) {
    if (flag.type == FlagType::kText)
      return out + "=\"" + flag.default_value + "\"";
    return out + "=" + flag.default_value;
  }
  return out + (flag.type == FlagType::kText ? "=STRING" : "=INT64");
}

ParseOutcome ParseArgs(const std::vector<std::string>& args, GlobalConf* g) {
  return Parser(args, g).Run();
}

}  // namespace config
