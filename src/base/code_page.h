// Text written by Windows programs that may use the Russian ANSI code page
// (windows-1251) instead of UTF-8.
#ifndef TARVIK_BASE_CODE_PAGE_H_
#define TARVIK_BASE_CODE_PAGE_H_

#include <string>
#include <string_view>

namespace base {

// Every byte read as a windows-1251 character, returned as UTF-8.
std::string Windows1251ToUtf8(std::string_view bytes);

// Valid UTF-8 is taken as it is, a leading byte-order mark dropped; anything
// else is read as windows-1251. Russian text in windows-1251 is practically
// never valid UTF-8, so a UTF-8 text is never mistaken for it.
std::string DecodeWindowsText(std::string_view bytes);

}  // namespace base

#endif  // TARVIK_BASE_CODE_PAGE_H_
