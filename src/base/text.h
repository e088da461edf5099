// Small text helpers shared by every subsystem. All text is UTF-8.
#ifndef TARVIK_BASE_TEXT_H_
#define TARVIK_BASE_TEXT_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Removes white space (ASCII and the Unicode white-space characters) at both
// ends.
std::string TrimSpace(std::string_view text);

// Replaces every occurrence of |from| (non-empty) by |to|.
std::string ReplaceAll(std::string_view text, std::string_view from,
                       std::string_view to);

// Splits at every |sep|; an empty text gives one empty piece.
std::vector<std::string> Split(std::string_view text, std::string_view sep);

std::string Join(const std::vector<std::string>& parts, std::string_view sep);

// The parts one after another. Where a literal would stand before a
// temporary string ("[" + Join(...) + "]"), GCC 12's optimiser warns falsely
// that the copy may overlap itself [-Wrestrict]; this builds the text in one
// new string instead.
std::string Concat(std::initializer_list<std::string_view> parts);

bool Contains(std::string_view text, std::string_view part);

// True when |a| and |b| differ at most in the case of ASCII letters.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

// Reads |text| as true when it is one of |yes|, as false when it is one of
// |no|; false when it is neither. Each kind of input keeps its own words.
bool ParseBool(std::string_view text,
               std::initializer_list<std::string_view> yes,
               std::initializer_list<std::string_view> no, bool* value);

// Upper-cases letter by letter with the simple Unicode mapping (Latin,
// Latin-1, Greek and Cyrillic letters; others stay as they are).
std::string ToUpper(std::string_view text);
std::string ToLower(std::string_view text);

// The text in double quotes with backslash escapes: each backslash is doubled,
// quotes and control characters are escaped, invalid UTF-8 bytes become \xNN.
std::string Quote(std::string_view text);

// True when |text| is valid UTF-8.
bool IsValidUtf8(std::string_view text);

// Offset of the first byte that begins no valid UTF-8 sequence, or npos when
// the whole text is valid.
size_t InvalidUtf8Offset(std::string_view text);

// Appends the code point |rune| encoded as UTF-8.
void AppendUtf8(std::string* out, char32_t rune);

// UTF-8 <-> UTF-16. Bytes that are no valid UTF-8 and unpaired surrogates
// become U+FFFD each.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Number of display cells: code points, with combining marks counted as 0.
size_t DisplayWidth(std::string_view text);

}  // namespace base

#endif  // TARVIK_BASE_TEXT_H_
