// UTF-8 <-> UTF-16, for the wide ODBC calls of the Windows driver manager.
#ifndef TARVIK_SQL_UTF16_H_
#define TARVIK_SQL_UTF16_H_

#include <string>
#include <string_view>

namespace sql {

// Bytes that are no valid UTF-8 become U+FFFD each.
std::u16string Utf8ToUtf16(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace sql

#endif  // TARVIK_SQL_UTF16_H_
