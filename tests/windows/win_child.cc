// A small program that the Windows platform tests start. It does what its
// first argument asks and reports what it received:
//   args          prints every further argument on a line of its own
//   exit <code>   prints "out" on standard output, then "err" on standard
//                 error, and ends with <code>
//   stdin         prints how many bytes standard input held
//   console       prints whether standard output is a console, and its width
//   lock <key>    takes the named lock, prints "taken", "busy" or "failed:"
//                 and the reason, and ends (a taken lock is let go)
//   hold <key>    takes the named lock, prints what came, and then, when
//                 taken, holds it until the process is ended from outside
//   state         prints the user's state folder, or "failed:" and the reason
// Copied under the name net.exe it stands in for "net": it ends with the code
// in TARVIK_TEST_NET_EXIT when its arguments are just "session", else 99.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/named_lock.h"
#include "platform/platform.h"

namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

void Print(const std::string& text) {
  platform::Write(platform::Stream::kOut, text);
}

// Takes the lock named by |key| and prints what came of it; with |hold| a
// taken lock is kept until the process is killed.
int TakeLock(const std::string& key, bool hold) {
  platform::NamedLock lock;
  std::string err;
  switch (lock.TryTake(key, &err)) {
    case platform::NamedLock::Result::kTaken:
      Print("taken\n");
      while (hold) Sleep(INFINITE);
      return 0;
    case platform::NamedLock::Result::kBusy:
      Print("busy\n");
      return 0;
    case platform::NamedLock::Result::kFailed:
      break;
  }
  Print("failed: " + err + "\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = platform::Arguments(argc, argv);
  if (EndsWith(args[0], "net.exe") || EndsWith(args[0], "net")) {
    const char* code = std::getenv("TARVIK_TEST_NET_EXIT");
    bool asked = args.size() == 2 && args[1] == "session";
    return asked && code ? std::atoi(code) : 99;
  }
  const std::string mode = args.size() > 1 ? args[1] : "";
  if (mode == "args") {
    for (size_t i = 2; i < args.size(); ++i) Print(args[i] + "\n");
    return 0;
  }
  if (mode == "exit" && args.size() > 2) {
    Print("out\n");
    platform::Write(platform::Stream::kErr, "err\n");
    return std::atoi(args[2].c_str());
  }
  if (mode == "stdin") {
    size_t total = 0;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), stdin)) > 0) total += n;
    Print(std::to_string(total) + "\n");
    return 0;
  }
  if (mode == "console") {
    Print(std::string(platform::IsConsole(platform::Stream::kOut) ? "1" : "0") +
          " " + std::to_string(platform::ConsoleWidth()) + "\n");
    return 0;
  }
  if ((mode == "lock" || mode == "hold") && args.size() > 2)
    return TakeLock(args[2], mode == "hold");
  if (mode == "state") {
    std::string path, err;
    bool ok = platform::UserStateFolder(&path, &err);
    Print(ok ? path + "\n" : "failed: " + err + "\n");
    return ok ? 0 : 1;
  }
  platform::Write(platform::Stream::kErr, "win_child: unknown mode\n");
  return 64;
}
