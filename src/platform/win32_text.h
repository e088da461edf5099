// What the Win32 files of the platform layer share: text between tarvik's
// UTF-8 and the UTF-16 of the Win32 calls, and the system's words for an
// error code.
#ifndef TARVIK_PLATFORM_WIN32_TEXT_H_
#define TARVIK_PLATFORM_WIN32_TEXT_H_

#include <windows.h>

#include <string>
#include <string_view>

namespace platform {

// UTF-8 |text| as UTF-16.
std::wstring Widen(std::string_view text);

// UTF-16 |text| as UTF-8.
std::string Narrow(std::wstring_view text);

// The system's message for the error |code|, without its closing period and
// line break; "error <code>" when the system has none.
std::string LastErrorText(DWORD code);

}  // namespace platform

#endif  // TARVIK_PLATFORM_WIN32_TEXT_H_
