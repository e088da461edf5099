// The machine-wide lock on POSIX systems: flock() on a file in the temporary
// folder (named_lock.h).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/named_lock.h"
#include "platform/platform.h"

namespace platform {

namespace {

// Opens the lock file, creating it when missing; -1 with the reason in
// |err|. An existing file is opened without O_CREAT: in a sticky
// world-writable folder such as /tmp the system may refuse O_CREAT on a file
// another user made. Reading is enough for flock(), and a file made by
// another user may be readable only, yet still keeps others out. Anyone may
// plant something at the name there: a link is not followed, a FIFO is not
// waited on, and only a regular file is taken.
int OpenLockFile(const std::string& path, std::string* err) {
  const int kOpen = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = -1;
  for (;;) {
    fd = open(path.c_str(), kOpen);
    if (fd >= 0 || errno != ENOENT) break;
    fd = open(path.c_str(), kOpen | O_CREAT | O_EXCL, 0644);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) {
    *err = "open " + path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
  *err = "open " + path + ": not a regular file";
  close(fd);
  return -1;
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
  int fd = OpenLockFile(path, err);
  if (fd < 0) return Result::kFailed;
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
