// The console on POSIX systems: what tarvik writes and how wide the terminal
// is.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/platform.h"

namespace platform {

void Write(Stream stream, std::string_view text) {
  FILE* f = stream == Stream::kOut ? stdout : stderr;
  fwrite(text.data(), 1, text.size(), f);
  fflush(f);
}

bool IsConsole(Stream stream) {
  return isatty(stream == Stream::kOut ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

int ConsoleWidth() {
  struct winsize ws;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

}  // namespace platform
