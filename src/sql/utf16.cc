/*
 * Converts text between UTF-8 and UTF-16, replacing what cannot be converted instead of failing.
 * NextRune decodes one UTF-8 sequence at a time and returns U+FFFD, advancing a single byte, for a
 * bad lead byte, a cut or broken sequence, an overlong form, a value past U+10FFFF or a surrogate.
 * Utf8ToUtf16 splits code points above the basic plane into surrogate pairs. Utf16ToUtf8 joins
 * well-formed pairs, turns any lone surrogate into U+FFFD and encodes each result through
 * AppendUtf8.
 */
#include "sql/utf16.h"

namespace sql {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at |i| and moves |i| past it; an invalid byte
// gives U+FFFD and moves one byte.
char32_t NextRune(std::string_view s, size_t* i) {
  unsigned char c = static_cast<unsigned char>(s[*i]);
  size_t n;
  char32_t rune;
  char32_t min;
  if (c < 0x80) {
    ++*i;
    return c;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, rune = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, rune = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, rune = c & 0x07, min = 0x10000;
  } else {
    ++*i;
    return kReplacement;
  }
  // A sequence cut off by the end of the text costs only its lead byte, so each remaining byte is
  // decoded again on its own.
  if (*i + n > s.size()) {
    ++*i;
    return kReplacement;
  }
  for (size_t k = 1; k < n; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[*i + k]);
    if ((cc & 0xC0) != 0x80) {
      ++*i;
      return kReplacement;
    }
    rune = (rune << 6) | (cc & 0x3F);
  }
  // Overlong forms fail here (C0 80 decodes to 0, below min 0x80), as do values past U+10FFFF and
  // surrogates such as ED A0 80, which is 0xD800.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) {
    ++*i;
    return kReplacement;
  }
  *i += n;
  return rune;
}

void AppendUtf8(std::string* out, char32_t r) {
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

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // There are never more units than bytes: a 4-byte sequence gives two units, and every other
  // sequence gives at most one per byte.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char32_t r = NextRune(text, &i);
    if (r < 0x10000) {
      out.push_back(static_cast<char16_t>(r));
    } else {
      // U+1F600 less 0x10000 is 0xF600, giving the high unit 0xD800+0x3D=0xD83D and the low unit
      // 0xDC00+0x200=0xDE00.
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
    // A high surrogate pairs only with a low one directly after it, and the pair takes both units.
    if (IsHighSurrogate(u) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      AppendUtf8(&out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
      AppendUtf8(&out, kReplacement);
    } else {
      AppendUtf8(&out, u);
    }
  }
  return out;
}

}  // namespace sql
