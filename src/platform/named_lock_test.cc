// The machine-wide lock on POSIX systems, across processes made with fork():
// a holder keeps others out, and its end, even by SIGKILL, lets them in.
// tests/windows/platform_win32_test.cc does the same for the named mutex.
#include "platform/named_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/platform.h"

namespace platform {
namespace {

using Result = NamedLock::Result;

// Keys of their own, as other runs of these tests may share the machine.
std::string FreshKey() {
  return "https://cloud.example/remote.php/dav/files/admin/" +
         std::to_string(getpid()) + "-" +
         std::to_string(std::random_device()());
}

class NamedLockTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& key : {key_, Other()})
      std::filesystem::remove(TempDir() + "/" + NamedLockName(key) + ".lock");
  }
  std::string Other() const { return key_ + "/other"; }

  const std::string key_ = FreshKey();
};

// Tries |key| in a child process and tells what the child got.
Result TryInChild(const std::string& key) {
  pid_t pid = fork();
  if (pid == 0) {
    NamedLock lock;
    std::string err;
    _exit(static_cast<int>(lock.TryTake(key, &err)));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return static_cast<Result>(WEXITSTATUS(status));
}

TEST_F(NamedLockTest, HeldByOneProcessAtATime) {
  const std::string& key = key_;
  NamedLock lock;
  std::string err;
  ASSERT_EQ(lock.TryTake(key, &err), Result::kTaken) << err;
  EXPECT_TRUE(lock.Held());
  EXPECT_EQ(TryInChild(key), Result::kBusy);
  EXPECT_EQ(TryInChild(Other()), Result::kTaken);
  NamedLock second;
  EXPECT_EQ(second.TryTake(key, &err), Result::kBusy);
  EXPECT_FALSE(second.Held());

  lock.Release();
  EXPECT_FALSE(lock.Held());
  EXPECT_EQ(TryInChild(key), Result::kTaken);
  {
    NamedLock again;
    EXPECT_EQ(again.TryTake(key, &err), Result::kTaken) << err;
  }
  // The destructor let it go.
  EXPECT_EQ(TryInChild(key), Result::kTaken);
}

TEST_F(NamedLockTest, AKilledHolderLetsGo) {
  const std::string& key = key_;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    NamedLock lock;
    std::string err;
    char result = static_cast<char>(lock.TryTake(key, &err));
    if (write(ready[1], &result, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char child_result = -1;
  ASSERT_EQ(read(ready[0], &child_result, 1), 1);
  close(ready[0]);
  ASSERT_EQ(static_cast<Result>(child_result), Result::kTaken);

  NamedLock lock;
  std::string err;
  EXPECT_EQ(lock.TryTake(key, &err), Result::kBusy);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(lock.TryTake(key, &err), Result::kTaken) << err;
}

TEST_F(NamedLockTest, AFileInTheTemporaryFolderNamedByTheKeysHash) {
  const std::string& key = key_;
  const std::string name = NamedLockName(key);
  EXPECT_EQ(name.size(), std::string("tarvik-").size() + 16);
  EXPECT_EQ(name.rfind("tarvik-", 0), 0u);
  EXPECT_EQ(NamedLockName(key), name);
  EXPECT_NE(NamedLockName(key + "/"), name);
  // SHA-1 of "abc" is a9993e36 4706816a ...
  EXPECT_EQ(NamedLockName("abc"), "tarvik-a9993e364706816a");

  NamedLock lock;
  std::string err;
  ASSERT_EQ(lock.TryTake(key, &err), Result::kTaken) << err;
  const std::string path = TempDir() + "/" + name + ".lock";
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

// Anyone may plant something at the lock's name in the temporary folder.
// What is no regular file leaves the lock unavailable, at once and untouched;
// a file that may only be read still keeps others out.
TEST_F(NamedLockTest, OnlyARegularFileAtTheNameIsTaken) {
  const std::string path = TempDir() + "/" + NamedLockName(key_) + ".lock";
  const std::string target = path + ".target";
  struct {
    const char* what;
    void (*plant)(const std::string& path, const std::string& target);
    Result result;
  } cases[] = {
      {"FIFO",
       [](const std::string& at, const std::string&) {
         ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
       },
       Result::kFailed},
      {"folder",
       [](const std::string& at, const std::string&) {
         std::filesystem::create_directory(at);
       },
       Result::kFailed},
      {"link to a file",
       [](const std::string& at, const std::string& to) {
         std::filesystem::create_symlink(to, at);
       },
       Result::kFailed},
      {"file that may only be read",
       [](const std::string& at, const std::string&) {
         close(open(at.c_str(), O_CREAT | O_WRONLY, 0444));
       },
       Result::kTaken},
  };
  for (const auto& c : cases) {
    close(open(target.c_str(), O_CREAT | O_WRONLY, 0644));
    c.plant(path, target);
    NamedLock lock;
    std::string err;
    EXPECT_EQ(lock.TryTake(key_, &err), c.result) << c.what;
    if (c.result == Result::kTaken) {
      EXPECT_EQ(TryInChild(key_), Result::kBusy) << c.what;
    } else {
      EXPECT_NE(err.find(path), std::string::npos) << c.what << ": " << err;
    }
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path)))
        << c.what;
    lock.Release();
    std::filesystem::remove(path);
    std::filesystem::remove(target);
  }
}

TEST_F(NamedLockTest, FailsWhereNoFileCanBeMade) {
  const std::string saved = GetEnv("TMPDIR");
  setenv("TMPDIR", "/nonexistent/tarvik-test", 1);
  NamedLock lock;
  std::string err;
  EXPECT_EQ(lock.TryTake(key_, &err), Result::kFailed);
  EXPECT_NE(err.find("/nonexistent/tarvik-test/tarvik-"), std::string::npos)
      << err;
  EXPECT_FALSE(lock.Held());
  if (saved.empty()) {
    unsetenv("TMPDIR");
  } else {
    setenv("TMPDIR", saved.c_str(), 1);
  }
}

}  // namespace
}  // namespace platform
