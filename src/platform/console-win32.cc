// The console on Windows: what tarvik writes and how wide the window is.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/platform.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

HANDLE StreamHandle(Stream stream) {
  return GetStdHandle(stream == Stream::kOut ? STD_OUTPUT_HANDLE
                                             : STD_ERROR_HANDLE);
}

}  // namespace

bool IsConsole(Stream stream) {
  DWORD mode = 0;
  return GetConsoleMode(StreamHandle(stream), &mode) != 0;
}

void Write(Stream stream, std::string_view text) {
  FILE* f = stream == Stream::kOut ? stdout : stderr;
  if (IsConsole(stream)) {
    fflush(f);
    std::wstring wide = Widen(text);
    DWORD written = 0;
    WriteConsoleW(StreamHandle(stream), wide.data(),
                  static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  // The bytes go out as they are: in the C runtime's default text mode each
  // line feed would become a carriage return and a line feed.
  _setmode(_fileno(f), _O_BINARY);
  fwrite(text.data(), 1, text.size(), f);
  fflush(f);
}

int ConsoleWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
    return 0;
  return info.dwSize.X;
}

}  // namespace platform
