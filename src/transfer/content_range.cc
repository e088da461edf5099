/*
 * Parses a Content-Range value into first, last and total, accepting only digit-only numbers
 * within int64 and a consistent range.
 */
#include "transfer/content_range.h"

#include <charconv>

namespace transfer {

namespace {

// Digits only: from_chars alone would take a sign.
bool ReadNumber(std::string_view text, int64_t* out) {
  if (text.empty()) return false;
  // The digit scan refuses signs, spaces and the empty string, so from_chars is left to catch only
  // overflow.
  for (char c : text)
    if (c < '0' || c > '9') return false;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool ParseContentRange(std::string_view value, int64_t* first, int64_t* last,
                       int64_t* total) {
  if (!value.starts_with("bytes ")) return false;
  value.remove_prefix(6);
  size_t dash = value.find('-');
  size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos ||
      dash > slash)
    return false;
  int64_t f = 0, l = 0, t = -1;
  std::string_view rest = value.substr(slash + 1);
  // An extra '-' or '/' lands inside one of the numbers and fails its digit check. The outputs are
  // written only after every check passes.
  if (!ReadNumber(value.substr(0, dash), &f) ||
      !ReadNumber(value.substr(dash + 1, slash - dash - 1), &l) ||
      (rest != "*" && !ReadNumber(rest, &t)) || f > l || (t >= 0 && l >= t))
    return false;
  *first = f;
  *last = l;
  *total = t;
  return true;
}

}  // namespace transfer
