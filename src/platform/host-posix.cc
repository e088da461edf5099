// The machine and the run on POSIX systems: the program's arguments, the
// host name, administrator rights, environment variables and the user's
// folders.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace platform {

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool HostName(std::string* name, std::string* err) {
  char buf[256];
  if (gethostname(buf, sizeof(buf)) != 0) {
    *err = std::strerror(errno);
    return false;
  }
  buf[sizeof(buf) - 1] = '\0';
  *name = buf;
  return true;
}

bool IsAdministrator() { return false; }

std::string GetEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  std::string result = (dir && *dir) ? dir : "/tmp";
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

bool UserStateFolder(std::string* path, std::string* err) {
  // A relative XDG_STATE_HOME is ignored, as the XDG rules for it say.
  std::string base = GetEnv("XDG_STATE_HOME");
  if (base.empty() || base.front() != '/') {
    std::string home = GetEnv("HOME");
    if (home.empty()) {
      *err = "не задана переменная окружения HOME";
      return false;
    }
    base = home + "/.local/state";
  }
  std::string folder = base + "/tarvik";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    *err = "mkdir " + folder + ": " + ec.message();
    return false;
  }
  *path = folder;
  return true;
}

}  // namespace platform
