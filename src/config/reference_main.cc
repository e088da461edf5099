// tarvik_reference: writes the reference of commands, flags and settings
// keys (reference.h) to the file named by its one argument, or to standard
// output without one. The build target reference-doc runs it on
// docs/reference.ru.md.
#include <fstream>

#include "config/reference.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  std::string text = config::ReferenceMarkdown();
  if (argc < 2) {
    platform::Write(platform::Stream::kOut, text);
    return 0;
  }
  std::vector<std::string> args = platform::Arguments(argc, argv);
  std::ofstream out(platform::PathFromUtf8(args[1]),
                    std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    platform::Write(platform::Stream::kErr,
                    "tarvik_reference: не удалось записать " + args[1] + "\n");
    return 1;
  }
  return 0;
}
