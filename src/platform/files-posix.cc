// Files and paths on POSIX systems: what a path names, folders, and the
// files that tarvik writes and locks.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace platform {

std::filesystem::path PathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

std::string PathToUtf8(const std::filesystem::path& path) {
  return path.string();
}

std::FILE* OpenForWriting(const std::string& path, bool append,
                          std::string* err) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  int fd = open(path.c_str(), flags, 0644);
  if (fd < 0) {
    *err = std::strerror(errno);
    return nullptr;
  }
  std::FILE* f = fdopen(fd, append ? "ab" : "wb");
  if (!f) {
    *err = std::strerror(errno);
    close(fd);
  }
  return f;
}

bool FlushToDisk(std::FILE* file, std::string* err) {
  if (std::fflush(file) != 0 || fsync(fileno(file)) != 0) {
    *err = std::strerror(errno);
    return false;
  }
  return true;
}

bool GetFileInfo(const std::filesystem::path& path, bool follow_links,
                 FileInfo* info, std::string* err) {
  *info = FileInfo();
  struct stat st;
  int rc = follow_links ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
  if (rc != 0) {
    if (errno == ENOENT) return true;
    *err = std::strerror(errno);
    return false;
  }
  info->type = S_ISREG(st.st_mode)   ? FileType::kFile
               : S_ISDIR(st.st_mode) ? FileType::kFolder
                                     : FileType::kOther;
  if (info->type == FileType::kFile)
    info->size = static_cast<int64_t>(st.st_size);
  info->mod_time = static_cast<int64_t>(st.st_mtime);
  return true;
}

bool ListFolder(const std::filesystem::path& path,
                std::vector<std::string>* names, std::string* err) {
  names->clear();
  DIR* dir = opendir(path.c_str());
  if (!dir) {
    *err = std::strerror(errno);
    return false;
  }
  errno = 0;
  while (struct dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names->emplace_back(name);
  }
  int code = errno;
  closedir(dir);
  if (code != 0) {
    *err = std::strerror(code);
    return false;
  }
  return true;
}

bool RemoveFile(const std::filesystem::path& path, std::string* err) {
  if (unlink(path.c_str()) == 0) return true;
  *err = std::strerror(errno);
  return false;
}

bool RenameReplacing(const std::filesystem::path& from,
                     const std::filesystem::path& to, std::string* err) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  *err = std::strerror(errno);
  return false;
}

bool CopyPermissions(const std::filesystem::path& from,
                     const std::filesystem::path& to, std::string* err) {
  struct stat st;
  if (stat(from.c_str(), &st) != 0) {
    *err = std::strerror(errno);
    return false;
  }
  // Only a privileged process may give a file away: elsewhere the owner
  // stays the process's, as for any new file. The owner comes first, as a
  // change of owner clears the set-id bits.
  if (chown(to.c_str(), st.st_uid, st.st_gid) != 0 && errno != EPERM) {
    *err = std::strerror(errno);
    return false;
  }
  if (chmod(to.c_str(), st.st_mode & 07777) != 0) {
    *err = std::strerror(errno);
    return false;
  }
  return true;
}

std::FILE* OpenOwnFile(const std::string& path, bool empty, bool* refused,
                       std::string* err) {
  *refused = false;
  int fd = open(
      path.c_str(),
      O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  struct stat st;
  if (fd < 0) {
    int code = errno;
    // A link (O_NOFOLLOW), or a FIFO or device that would not open. A folder
    // keeps the system's reason, as it always had.
    *refused = lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
               !S_ISDIR(st.st_mode);
    *err = std::strerror(code);
    return nullptr;
  }
  if (fstat(fd, &st) != 0) {
    *err = std::strerror(errno);
    close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
    *refused = true;
    *err =
        S_ISREG(st.st_mode) ? "more than one hard link" : "not a regular file";
    close(fd);
    return nullptr;
  }
  if (fcntl(fd, F_SETFL, O_APPEND) != 0 || (empty && ftruncate(fd, 0) != 0)) {
    *err = std::strerror(errno);
    close(fd);
    return nullptr;
  }
  std::FILE* f = fdopen(fd, "a+b");
  if (!f) {
    *err = std::strerror(errno);
    close(fd);
  }
  return f;
}

std::FILE* OpenForReading(const std::string& path, FileType* type,
                          std::string* err) {
  *type = FileType::kMissing;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) *type = FileType::kOther;
    *err = std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || fcntl(fd, F_SETFL, 0) != 0) {
    *err = std::strerror(errno);
    close(fd);
    return nullptr;
  }
  *type = S_ISREG(st.st_mode)   ? FileType::kFile
          : S_ISDIR(st.st_mode) ? FileType::kFolder
                                : FileType::kOther;
  std::FILE* f = fdopen(fd, "rb");
  if (!f) {
    *err = std::strerror(errno);
    close(fd);
  }
  return f;
}

std::FILE* CreateNewFile(const std::string& path, std::string* err) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    *err = std::strerror(errno);
    return nullptr;
  }
  std::FILE* f = fdopen(fd, "wb");
  if (!f) {
    *err = std::strerror(errno);
    close(fd);
  }
  return f;
}

void FileLock::Release() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
}

bool FileLock::Take(const std::string& path, bool* held_elsewhere,
                    std::string* err) {
  Release();
  *held_elsewhere = false;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *err = std::strerror(errno);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *held_elsewhere = errno == EWOULDBLOCK;
    *err = std::strerror(errno);
    close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

bool FileLock::Replace(std::string_view text, std::string* err) {
  int fd = static_cast<int>(handle_);
  if (fd < 0) {
    *err = std::strerror(EBADF);
    return false;
  }
  // Written before the rest is cut, so a reader sees whole text or a mix
  // that reads as none: never a file emptied for good.
  auto size = static_cast<ssize_t>(text.size());
  if (pwrite(fd, text.data(), text.size(), 0) != size ||
      ftruncate(fd, static_cast<off_t>(size)) != 0) {
    *err = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace platform
