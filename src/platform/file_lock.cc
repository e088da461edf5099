// What the lock's owner does alike on every system; taking and letting go
// of the file are in files-posix.cc and files-win32.cc.
#include <utility>

#include "platform/platform.h"

namespace platform {

FileLock::~FileLock() { Release(); }

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  Release();
  handle_ = std::exchange(other.handle_, -1);
  return *this;
}

}  // namespace platform
