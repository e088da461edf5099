// POSIX implementation of the platform layer (Linux and other Unix systems).
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/named_lock.h"
#include "platform/platform.h"

// The process's environment, handed unchanged to each child that RunProcess starts.
extern char** environ;

namespace platform {

std::vector<std::string> Arguments(int argc, char** argv) {
  // The arguments are copied byte for byte as the system gave them, program name included.
  return std::vector<std::string>(argv, argv + argc);
}

void Write(Stream stream, std::string_view text) {
  FILE* f = stream == Stream::kOut ? stdout : stderr;
  fwrite(text.data(), 1, text.size(), f);
  // Each write is flushed at once, so text sent to both streams keeps its order when both end up
  // in one terminal or file.
  fflush(f);
}

bool IsConsole(Stream stream) {
  return isatty(stream == Stream::kOut ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

int ConsoleWidth() {
  struct winsize ws;
  // The call fails when standard output is not a terminal, for instance when it is redirected to a
  // file, and 0 then stands for an unknown width.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

bool HostName(std::string* name, std::string* err) {
  char buf[256];
  if (gethostname(buf, sizeof(buf)) != 0) {
    *err = std::strerror(errno);
    return false;
  }
  // gethostname need not terminate a name that fills the whole buffer, so the last byte is forced
  // to end it.
  buf[sizeof(buf) - 1] = '\0';
  *name = buf;
  return true;
}

// Nothing is checked here: every caller on this platform gets false.
bool IsAdministrator() { return false; }

std::string GetEnv(const char* name) {
  const char* value = std::getenv(name);
  // A missing variable and an empty one both give an empty string.
  return value ? value : "";
}

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. Trailing slashes are then trimmed so callers can
  // append "/name", but a lone "/" is kept: "/var/tmp//" becomes "/var/tmp".
  std::string result = (dir && *dir) ? dir : "/tmp";
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

bool UserStateFolder(std::string* path, std::string* err) {
  // A relative XDG_STATE_HOME is ignored, as the XDG rules for it say.
  std::string base = GetEnv("XDG_STATE_HOME");
  // An unset or relative XDG_STATE_HOME falls back to a folder under HOME.
  if (base.empty() || base.front() != '/') {
    std::string home = GetEnv("HOME");
    if (home.empty()) {
      *err = "не задана переменная окружения HOME";
      return false;
    }
    // With HOME=/home/u and no usable XDG_STATE_HOME, this gives /home/u/.local/state.
    base = home + "/.local/state";
  }
  std::string folder = base + "/tarvik";
  std::error_code ec;
  // create_directories makes every missing level and reports no error when the folder already
  // exists. The error_code form keeps it from throwing.
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    *err = "mkdir " + folder + ": " + ec.message();
    return false;
  }
  *path = folder;
  return true;
}

std::filesystem::path PathFromUtf8(std::string_view text) {
  // Paths are plain bytes here, so UTF-8 text passes through unchanged in both directions.
  return std::filesystem::path(std::string(text));
}

std::string PathToUtf8(const std::filesystem::path& path) {
  return path.string();
}

std::FILE* OpenForWriting(const std::string& path, bool append,
                          std::string* err) {
  // O_CLOEXEC keeps the descriptor out of processes started by RunProcess. Append keeps the
  // existing content, and otherwise the file is truncated. Mode 0644 applies only to a new file,
  // minus the umask.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  int fd = open(path.c_str(), flags, 0644);
  if (fd < 0) {
    *err = std::strerror(errno);
    return nullptr;
  }
  // When fdopen fails, the descriptor is closed here, so the caller owns something only when a
  // stream comes back.
  std::FILE* f = fdopen(fd, append ? "ab" : "wb");
  if (!f) {
    *err = std::strerror(errno);
    close(fd);
  }
  return f;
}

bool FlushToDisk(std::FILE* file, std::string* err) {
  // Order matters: fflush moves the stdio buffer into the kernel, and only then can fsync push it
  // to the disk.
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
  // lstat reports a symbolic link itself instead of its target.
  int rc = follow_links ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
  if (rc != 0) {
    // A missing path is a success that leaves info at its default values. Only other stat errors
    // are failures.
    if (errno == ENOENT) return true;
    *err = std::strerror(errno);
    return false;
  }
  info->type = S_ISREG(st.st_mode)   ? FileType::kFile
               : S_ISDIR(st.st_mode) ? FileType::kFolder
                                     : FileType::kOther;
  // Size is set only for regular files, so folders and other entries keep the default.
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
  // readdir returns null both at the end and on an error. errno is therefore cleared first and
  // read afterwards to tell the two apart.
  errno = 0;
  while (struct dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names->emplace_back(name);
  }
  // errno is saved before closedir, which may overwrite it.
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
  // rename replaces an existing destination in one step. Both paths must be on the same file
  // system.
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
  // Masking with 07777 keeps the permission, set-id and sticky bits and drops the file-type bits
  // of st_mode.
  if (chmod(to.c_str(), st.st_mode & 07777) != 0) {
    *err = std::strerror(errno);
    return false;
  }
  return true;
}

namespace {

// Opens the lock file, creating it when missing. An existing file is opened
// without O_CREAT: in a sticky world-writable folder such as /tmp the system
// may refuse O_CREAT on a file another user made. Reading is enough for
// flock(), and a file made by another user may be readable only.
int OpenLockFile(const std::string& path) {
  // The loop repeats only on a race: the file vanishes between the two opens (ENOENT, then create)
  // or appears between them (EEXIST, then open again). Success or any other error returns at once.
  for (;;) {
    // O_NOFOLLOW makes a symbolic link at the name fail with an error other than ENOENT, and that
    // error is returned as is.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
}

}  // namespace

struct NamedLock::State {
  // -1 while no lock is held; otherwise the descriptor that carries the flock.
  int fd = -1;
};

NamedLock::NamedLock() : state_(std::make_unique<State>()) {}

NamedLock::~NamedLock() { Release(); }

NamedLock::Result NamedLock::TryTake(std::string_view key, std::string* err) {
  // Any lock this object already holds is let go first, so a second call never leaks a descriptor.
  Release();
  // The lock file lives in the temporary folder, so every process using the same key and the same
  // TMPDIR meets the same file.
  const std::string path = TempDir() + "/" + NamedLockName(key) + ".lock";
  int fd = OpenLockFile(path);
  if (fd < 0) {
    *err = "open " + path + ": " + std::strerror(errno);
    return Result::kFailed;
  }
  // LOCK_NB turns a lock held elsewhere into an immediate EWOULDBLOCK instead of a wait. errno is
  // saved before close can change it.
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

std::FILE* OpenOwnFile(const std::string& path, bool empty, bool* refused,
                       std::string* err) {
  *refused = false;
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOFOLLOW makes a
  // symbolic link fail.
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
  // fstat on the open descriptor checks the very file that was opened, not whatever the name
  // points to later.
  if (fstat(fd, &st) != 0) {
    *err = std::strerror(errno);
    close(fd);
    return nullptr;
  }
  // A second hard link means the data can be reached by another name too, so such a file is
  // refused like a non-regular one.
  if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
    *refused = true;
    *err =
        S_ISREG(st.st_mode) ? "more than one hard link" : "not a regular file";
    close(fd);
    return nullptr;
  }
  // Setting F_SETFL to O_APPEND alone also clears O_NONBLOCK for later reads and writes. When
  // empty is set, the content is cut to zero before the stream is made.
  if (fcntl(fd, F_SETFL, O_APPEND) != 0 || (empty && ftruncate(fd, 0) != 0)) {
    *err = std::strerror(errno);
    close(fd);
    return nullptr;
  }
  // "a+b" lets the stream read from any position while every write lands at the end.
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
  // O_NONBLOCK keeps a FIFO from blocking the open. The F_SETFL call with 0 below restores
  // blocking reads.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Any failure other than a missing file reports the type as kOther, so callers can tell "not
    // there" from "there but unopenable".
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
  // O_EXCL makes the open fail with EEXIST when anything already has the name, so an existing file
  // is never overwritten.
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

FileLock::~FileLock() { Release(); }

// The source is left at -1, so its destructor closes nothing.
FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  Release();
  handle_ = std::exchange(other.handle_, -1);
  return *this;
}

void FileLock::Release() {
  // Closing the descriptor drops the flock along with it.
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
  // EWOULDBLOCK means another open file holds the lock. Any other error leaves held_elsewhere
  // false.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *held_elsewhere = errno == EWOULDBLOCK;
    *err = std::strerror(errno);
    close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

bool ReportToEventLog(const std::string&, EventType, uint32_t,
                      const std::string&, std::string*) {
  // Nothing is reported on this platform, and the call always succeeds.
  return true;
}

static bool IsExecutableFile(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to an executable regular file also counts. access checks execute
  // permission for the real user.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

std::string ResolveProgram(const std::string& program) {
  // A name containing a slash is already a path and is not searched. An empty name is returned as
  // is.
  if (program.empty() || program.find('/') != std::string::npos) return program;
  const char* path_env = std::getenv("PATH");
  std::string path = path_env ? path_env : "/usr/bin:/bin";
  size_t start = 0;
  // The "<=" test lets a trailing colon yield one last empty entry: "/usr/bin:" tries /usr/bin
  // first, then ".".
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    // An empty entry is the current folder.
    const std::string dir =
        end == start ? std::string(".") : path.substr(start, end - start);
    std::string candidate = dir + "/" + program;
    if (IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  // When nothing is found, the bare name goes back unchanged.
  return program;
}

ProcessResult RunProcess(const std::string& program,
                         const std::vector<std::string>& args,
                         Capture capture) {
  ProcessResult result;
  int pipe_fds[2] = {-1, -1};
  // Under kStdoutAndStderr one pipe serves both streams, so their output interleaves in the order
  // the child writes it.
  if (capture != Capture::kNothing && pipe(pipe_fds) != 0) {
    result.start_error = std::strerror(errno);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child never reads this process's standard input.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  switch (capture) {
    case Capture::kNothing:
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null",
                                       O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null",
                                       O_WRONLY, 0);
      break;
    // kStdoutOnly leaves standard error inherited from this process.
    case Capture::kStdoutOnly:
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
      break;
    case Capture::kStdoutAndStderr:
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
      break;
  }
  if (capture != Capture::kNothing) {
    // After the dup2 steps, the child closes its copies of both pipe ends, so only its standard
    // streams refer to the pipe.
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  }

  std::vector<char*> argv;
  // argv[0] is the program name as given, followed by args and the terminating null that
  // posix_spawnp needs.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(),
                        environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed, or the read below would never see end of file after the
  // child exits.
  if (capture != Capture::kNothing) close(pipe_fds[1]);
  if (rc != 0) {
    if (capture != Capture::kNothing) close(pipe_fds[0]);
    result.start_error = "exec: \"" + program + "\": " + std::strerror(rc);
    return result;
  }
  result.started = true;

  // The pipe is drained before waitpid, because waiting first could stall a child that is blocked
  // on a full pipe.
  if (capture != Capture::kNothing) {
    char buf[65536];
    for (;;) {
      ssize_t n = read(pipe_fds[0], buf, sizeof(buf));
      if (n > 0) {
        result.output.append(buf, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    close(pipe_fds[0]);
  }

  int status = 0;
  // waitpid is retried whenever a signal interrupts it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A child killed by a signal reports 128 plus the signal's number, as shells do: SIGKILL (9)
    // gives 137.
    result.exit_code = 128 + WTERMSIG(status);
  }
  return result;
}

}  // namespace platform
