// How the bytes of a script file become the text that is sent.
#ifndef TARVIK_SQL_SCRIPT_TEXT_H_
#define TARVIK_SQL_SCRIPT_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace sql {

// A file that begins with a UTF-16 byte-order mark (little- or big-endian,
// as SQL Server Management Studio saves scripts) is read as UTF-16, the mark
// dropped; an odd last byte and unpaired surrogates become U+FFFD. Any other
// file is UTF-8, taken byte for byte: a UTF-8 byte-order mark stays, and
// bytes that are no UTF-8 reach the server as U+FFFD.
std::string ScriptText(std::string_view bytes);

// The line (counted from 1) of the first byte of |text| that is no UTF-8,
// or 0 when the whole text is UTF-8.
size_t FirstNonUtf8Line(std::string_view text);

}  // namespace sql

#endif  // TARVIK_SQL_SCRIPT_TEXT_H_
