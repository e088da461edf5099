#include "base/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace base {

namespace {

// Decodes one code point at |i|; returns false for an invalid sequence.
bool DecodeRune(std::string_view s, size_t i, char32_t* rune, size_t* len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    *rune = c;
    *len = 1;
    return true;
  }
  size_t n;
  char32_t r;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    n = 2, r = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, r = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, r = c & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (i + n > s.size()) return false;
  for (size_t k = 1; k < n; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return false;
    r = (r << 6) | (cc & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return false;
  *rune = r;
  *len = n;
  return true;
}

void AppendRuneImpl(std::string* out, char32_t r) {
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (r >> 6)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (r >> 12)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (r >> 18)));
    out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool IsSpaceRune(char32_t r) {
  switch (r) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Lower-case letters of the Latin Extended-A block pair with their capital
// either as (even capital, odd small) or, in two runs, as (odd, even).
bool ExtendedAOddIsSmall(char32_t r) {
  return (r >= 0x100 && r <= 0x137) || (r >= 0x14A && r <= 0x177);
}
bool ExtendedAEvenIsSmall(char32_t r) {
  return (r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E);
}

char32_t UpperRune(char32_t r) {
  if (r >= 'a' && r <= 'z') return r - 0x20;
  if (r >= 0xE0 && r <= 0xFE && r != 0xF7) return r - 0x20;
  if (r == 0xFF) return 0x178;
  if (ExtendedAOddIsSmall(r) && (r & 1)) return r - 1;
  if (ExtendedAEvenIsSmall(r) && !(r & 1)) return r - 1;
  if (r >= 0x3B1 && r <= 0x3C9 && r != 0x3C2) return r - 0x20;
  if (r == 0x3C2) return 0x3A3;
  if (r >= 0x430 && r <= 0x44F) return r - 0x20;
  if (r >= 0x450 && r <= 0x45F) return r - 0x50;
  return r;
}

char32_t LowerRune(char32_t r) {
  if (r >= 'A' && r <= 'Z') return r + 0x20;
  if (r >= 0xC0 && r <= 0xDE && r != 0xD7) return r + 0x20;
  if (r == 0x178) return 0xFF;
  if (ExtendedAOddIsSmall(r) && !(r & 1)) return r + 1;
  if (ExtendedAEvenIsSmall(r + 1) && (r & 1) && r != 0x149) return r + 1;
  if (r >= 0x391 && r <= 0x3A9 && r != 0x3A2) return r + 0x20;
  if (r >= 0x410 && r <= 0x42F) return r + 0x20;
  if (r >= 0x400 && r <= 0x40F) return r + 0x50;
  return r;
}

template <typename F>
std::string MapRunes(std::string_view text, F map) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t r;
    size_t len;
    if (!DecodeRune(text, i, &r, &len)) {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    AppendRuneImpl(&out, map(r));
    i += len;
  }
  return out;
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

void AppendUtf8(std::string* out, char32_t rune) { AppendRuneImpl(out, rune); }

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t r;
    size_t len;
    if (!DecodeRune(text, i, &r, &len)) {
      r = kReplacement;
      len = 1;
    }
    i += len;
    if (r < 0x10000) {
      out.push_back(static_cast<char16_t>(r));
    } else {
      r -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (r >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (r & 0x3FF)));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    if (IsHighSurrogate(u) && i + 1 < text.size() &&
        IsLowSurrogate(text[i + 1])) {
      AppendRuneImpl(&out, 0x10000 + ((char32_t(u) - 0xD800) << 10) +
                               (text[i + 1] - 0xDC00));
      ++i;
    } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
      AppendRuneImpl(&out, kReplacement);
    } else {
      AppendRuneImpl(&out, u);
    }
  }
  return out;
}

std::string TrimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t r;
    size_t len;
    if (!DecodeRune(text, begin, &r, &len) || !IsSpaceRune(r)) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    while (start > begin &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    char32_t r;
    size_t len;
    if (!DecodeRune(text, start, &r, &len) || start + len != end ||
        !IsSpaceRune(r))
      break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string ReplaceAll(std::string_view text, std::string_view from,
                       std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::vector<std::string> Split(std::string_view text, std::string_view sep) {
  std::vector<std::string> parts;
  size_t pos = 0;
  for (;;) {
    size_t hit = text.find(sep, pos);
    if (hit == std::string_view::npos || sep.empty()) break;
    parts.emplace_back(text.substr(pos, hit - pos));
    pos = hit + sep.size();
  }
  parts.emplace_back(text.substr(pos));
  return parts;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

std::string Concat(std::initializer_list<std::string_view> parts) {
  size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (std::string_view part : parts) out.append(part);
  return out;
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::ranges::equal(a, b, {}, lower, lower);
}

bool ParseBool(std::string_view text,
               std::initializer_list<std::string_view> yes,
               std::initializer_list<std::string_view> no, bool* value) {
  if (std::ranges::find(yes, text) != yes.end()) {
    *value = true;
    return true;
  }
  if (std::ranges::find(no, text) != no.end()) {
    *value = false;
    return true;
  }
  return false;
}

std::string ToUpper(std::string_view text) { return MapRunes(text, UpperRune); }
std::string ToLower(std::string_view text) { return MapRunes(text, LowerRune); }

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    char32_t r;
    size_t len;
    if (!DecodeRune(text, i, &r, &len)) {
      char buf[8];
      snprintf(buf, sizeof(buf), "\\x%02x",
               static_cast<unsigned char>(text[i]));
      out += buf;
      ++i;
      continue;
    }
    switch (r) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (r < 0x20 || r == 0x7F) {
          char buf[8];
          snprintf(buf, sizeof(buf), "\\x%02x", static_cast<unsigned>(r));
          out += buf;
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out += "\"";
  return out;
}

bool IsValidUtf8(std::string_view text) {
  return InvalidUtf8Offset(text) == std::string_view::npos;
}

size_t InvalidUtf8Offset(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    char32_t r;
    size_t len;
    if (!DecodeRune(text, i, &r, &len)) return i;
    i += len;
  }
  return std::string_view::npos;
}

size_t DisplayWidth(std::string_view text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size();) {
    char32_t r;
    size_t len;
    if (!DecodeRune(text, i, &r, &len)) {
      ++width;
      ++i;
      continue;
    }
    bool combining = (r >= 0x300 && r <= 0x36F) || (r >= 0x483 && r <= 0x489);
    if (!combining) ++width;
    i += len;
  }
  return width;
}

}  // namespace base
