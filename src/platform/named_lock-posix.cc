// The machine-wide lock on POSIX systems: flock() on a file in the temporary
// folder (named_lock.h).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/named_lock.h"
#include "platform/platform.h"

namespace platform {

namespace {

// Opens the lock file, creating it when missing. An existing file is opened
// without O_CREAT: in a sticky world-writable folder such as /tmp the system
// may refuse O_CREAT on a file another user made. Reading is enough for
// flock(), and a file made by another user may be readable only.
int OpenLockFile(const std::string& path) {
  for (;;) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
}

}  // namespace

struct NamedLock::State {
  int fd = -1;
};

NamedLock::NamedLock() : state_(std::make_unique<State>()) {}

NamedLock::~NamedLock() { Release(); }

NamedLock::Result NamedLock::TryTake(std::string_view key, std::string* err) {
  Release();
  const std::string path = TempDir() + "/" + NamedLockName(key) + ".lock";
  int fd = OpenLockFile(path);
  if (fd < 0) {
    *err = "open " + path + ": " + std::strerror(errno);
    return Result::kFailed;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int code = errno;
    close(fd);
    if (code == EWOULDBLOCK) return Result::kBusy;
    *err = "flock " + path + ": " + std::strerror(code);
    return Result::kFailed;
  }
  state_->fd = fd;
  return Result::kTaken;
}

bool NamedLock::Held() const { return state_->fd >= 0; }

void NamedLock::Release() {
  if (state_->fd < 0) return;
  // Closing the only descriptor of the open file lets the lock go.
  close(state_->fd);
  state_->fd = -1;
}

}  // namespace platform
