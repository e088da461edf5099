#include "sql/batches.h"

namespace sql {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// True when the line that starts at |pos| holds GO alone, perhaps followed
// by a "--" comment; |next| is then the start of the following line (or the
// end of the text).
bool IsSeparatorLine(std::string_view text, size_t pos, size_t* next) {
  size_t i = pos;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (text.substr(i, 2) != "GO") return false;
  i += 2;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (text.substr(i, 2) == "--") {
    size_t end = text.find('\n', i);
    i = end == std::string_view::npos ? text.size() : end;
  }
  if (i == text.size()) {
    *next = i;
    return true;
  }
  if (text[i] != '\n') return false;
  *next = i + 1;
  return true;
}

// Where the scanner stands: in plain code, or inside something that a
// separator line cannot end.
enum class State {
  kCode,
  kString,        // '...', '' inside
  kQuotedName,    // "...", "" inside
  kBracketName,   // [...], ]] inside
  kLineComment,   // -- up to the line end
  kBlockComment,  // /* ... */, nested
};

}  // namespace

std::vector<std::string> SplitBatches(std::string_view text) {
  std::vector<std::string> batches;
  State state = State::kCode;
  int comment_depth = 0;
  size_t batch_start = 0;
  bool line_start = true;
  size_t i = 0;
  while (i < text.size()) {
    size_t next;
    if (line_start && state == State::kCode &&
        IsSeparatorLine(text, i, &next)) {
      batches.emplace_back(text.substr(batch_start, i - batch_start));
      batch_start = next;
      i = next;
      continue;
    }
    char c = text[i];
    char following = i + 1 < text.size() ? text[i + 1] : '\0';
    size_t step = 1;
    switch (state) {
      case State::kCode:
        if (c == '\'') {
          state = State::kString;
        } else if (c == '"') {
          state = State::kQuotedName;
        } else if (c == '[') {
          state = State::kBracketName;
        } else if (c == '-' && following == '-') {
          state = State::kLineComment;
          step = 2;
        } else if (c == '/' && following == '*') {
          state = State::kBlockComment;
          comment_depth = 1;
          step = 2;
        }
        break;
      case State::kString:
      case State::kQuotedName:
      case State::kBracketName: {
        char close = state == State::kString       ? '\''
                     : state == State::kQuotedName ? '"'
                                                   : ']';
        if (c == close) {
          if (following == close) {
            step = 2;  // doubled: the character itself, still inside
          } else {
            state = State::kCode;
          }
        }
        break;
      }
      case State::kLineComment:
        if (c == '\n') state = State::kCode;
        break;
      case State::kBlockComment:
        if (c == '/' && following == '*') {
          ++comment_depth;
          step = 2;
        } else if (c == '*' && following == '/') {
          if (--comment_depth == 0) state = State::kCode;
          step = 2;
        }
        break;
    }
    line_start = c == '\n';
    i += step;
  }
  batches.emplace_back(text.substr(batch_start));
  return batches;
}

}  // namespace sql
