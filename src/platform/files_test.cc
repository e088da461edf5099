// The file calls of the platform layer, on the system the tests run on (Linux,
// or Windows under Wine): what a path names, folder listing, removal and
// renaming, the run's own files opened safely, and the lock a run holds.
// tests/windows/platform_win32_test.cc adds paths past 260 characters, hard
// links and junctions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/platform.h"
#include "support/scratch_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  // A path below the scratch folder, as the product makes paths.
  fs::path At(const std::string& name) {
    return PathFromUtf8(PathToUtf8(dir_) + kPathSeparator + name);
  }

  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(At(name), std::ios::binary) << bytes;
  }

  std::string Read(const std::string& name) {
    std::ifstream in(At(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  scratch::Folder scratch_{"files"};
  fs::path dir_ = scratch_.path();
};

TEST_F(FilesTest, InfoTellsFileFolderAndNothing) {
  Write("копия.bak", "12345");
  fs::create_directory(At("папка"));
  struct {
    std::string name;
    FileType type;
    int64_t size;
  } cases[] = {
      {"копия.bak", FileType::kFile, 5},
      {"папка", FileType::kFolder, 0},
      {"нет", FileType::kMissing, 0},
      {std::string("нет") + kPathSeparator + "глубже", FileType::kMissing, 0},
  };
  for (const auto& c : cases) {
    for (bool follow : {false, true}) {
      FileInfo info;
      std::string err;
      ASSERT_TRUE(GetFileInfo(At(c.name), follow, &info, &err))
          << c.name << err;
      EXPECT_EQ(info.type, c.type) << c.name;
      EXPECT_EQ(info.size, c.size) << c.name;
      if (c.type != FileType::kMissing) {
        EXPECT_GT(info.mod_time, 0) << c.name;
      }
    }
  }
}

TEST_F(FilesTest, ListFolderGivesNamesWithoutDots) {
  Write("a.bak", "");
  Write("Б в.bak", "");
  fs::create_directory(At("sub"));
  std::vector<std::string> names;
  std::string err;
  ASSERT_TRUE(ListFolder(At(""), &names, &err)) << err;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.bak", "sub", "Б в.bak"}));

  ASSERT_TRUE(ListFolder(At("sub"), &names, &err)) << err;
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(ListFolder(At("нет"), &names, &err));
  EXPECT_FALSE(err.empty());
}

TEST_F(FilesTest, RemoveAndRenameReplacing) {
  Write("new.part", "new");
  Write("db.bak", "old");
  std::string err;
  ASSERT_TRUE(RenameReplacing(At("new.part"), At("db.bak"), &err)) << err;
  EXPECT_EQ(Read("db.bak"), "new");
  FileInfo info;
  ASSERT_TRUE(GetFileInfo(At("new.part"), false, &info, &err));
  EXPECT_EQ(info.type, FileType::kMissing);

  ASSERT_TRUE(RemoveFile(At("db.bak"), &err)) << err;
  ASSERT_TRUE(GetFileInfo(At("db.bak"), false, &info, &err));
  EXPECT_EQ(info.type, FileType::kMissing);
  err.clear();
  EXPECT_FALSE(RemoveFile(At("db.bak"), &err));
  EXPECT_FALSE(err.empty());
}

#ifndef _WIN32
// Sets (or with nullptr unsets) an environment variable for a test's
// lifetime. Windows asks the known folder instead:
// tests/windows/platform_win32_test.cc.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value)
      : name_(name), old_(GetEnv(name)) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_.empty()) {
      unsetenv(name_);
    } else {
      setenv(name_, old_.c_str(), 1);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::string old_;
};

TEST_F(FilesTest, UserStateFolderFollowsXdgThenHomeAndIsMade) {
  Write("файл", "");
  const std::string dir = PathToUtf8(dir_);
  const std::string xdg = dir + "/состояние";
  const std::string home = dir + "/дом";
  const std::string under_file = dir + "/файл";
  struct {
    const char* xdg;
    const char* home;
    std::string want;  // empty: a failure naming the path below
  } cases[] = {
      {xdg.c_str(), home.c_str(), xdg + "/tarvik"},
      {"", home.c_str(), home + "/.local/state/tarvik"},
      {nullptr, home.c_str(), home + "/.local/state/tarvik"},
      // A relative path is ignored, as the XDG rules for it say.
      {"relative", home.c_str(), home + "/.local/state/tarvik"},
      {nullptr, under_file.c_str(), ""},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg_env("XDG_STATE_HOME", c.xdg);
    ScopedEnv home_env("HOME", c.home);
    std::string path, err;
    bool ok = UserStateFolder(&path, &err);
    EXPECT_EQ(ok, !c.want.empty()) << err;
    if (ok) {
      EXPECT_EQ(path, c.want);
      EXPECT_TRUE(fs::is_directory(path)) << path;
    } else {
      EXPECT_FALSE(err.empty());
      if (c.home) {
        EXPECT_NE(err.find(c.home), std::string::npos) << err;
      }
    }
  }
}
#endif

TEST_F(FilesTest, OwnFileIsCreatedOrAppendedToAndEmptiedOnlyWhenAsked) {
  std::string path = PathToUtf8(At("output.log"));
  for (bool empty : {false, true}) {
    Write("output.log", "old\n");
    bool refused = true;
    std::string err;
    std::FILE* f = OpenOwnFile(path, empty, &refused, &err);
    ASSERT_TRUE(f) << err;
    EXPECT_FALSE(refused);
    fputs("new\n", f);
    fclose(f);
    EXPECT_EQ(Read("output.log"), empty ? "new\n" : "old\nnew\n");
  }
  bool refused = true;
  std::string err;
  std::FILE* f = OpenOwnFile(PathToUtf8(At("новый.log")), true, &refused, &err);
  ASSERT_TRUE(f) << err;
  fclose(f);
  EXPECT_EQ(Read("новый.log"), "");
}

TEST_F(FilesTest, NewFileIsRefusedWhereAnythingIsThere) {
  Write("taken", "kept");
  std::string err;
  EXPECT_EQ(CreateNewFile(PathToUtf8(At("taken")), &err), nullptr);
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(Read("taken"), "kept");
  std::FILE* f = CreateNewFile(PathToUtf8(At("free")), &err);
  ASSERT_TRUE(f) << err;
  fclose(f);
}

TEST_F(FilesTest, ReadingTellsWhatTheFileIs) {
  Write("s.yaml", "a: b\n");
  FileType type = FileType::kOther;
  std::string err;
  std::FILE* f = OpenForReading(PathToUtf8(At("s.yaml")), &type, &err);
  ASSERT_TRUE(f) << err;
  fclose(f);
  EXPECT_EQ(type, FileType::kFile);
  EXPECT_EQ(OpenForReading(PathToUtf8(At("нет.yaml")), &type, &err), nullptr);
  EXPECT_EQ(type, FileType::kMissing);
}

TEST_F(FilesTest, LockIsHeldAgainstEveryOtherHolderUntilItGoes) {
  std::string path = PathToUtf8(At(".running"));
  bool elsewhere = true;
  std::string err;
  {
    FileLock held;
    ASSERT_TRUE(held.Take(path, &elsewhere, &err)) << err;
    EXPECT_FALSE(elsewhere);
    // Another holder in the same process counts as another: each open of
    // the file holds its own lock.
    FileLock other;
    EXPECT_FALSE(other.Take(path, &elsewhere, &err));
    EXPECT_TRUE(elsewhere);
    FileLock moved = std::move(held);
    EXPECT_FALSE(other.Take(path, &elsewhere, &err));
    // What the holder writes there, others read while it holds the lock.
    for (const char* text : {"a holder's longer account", "shorter"}) {
      ASSERT_TRUE(moved.Replace(text, &err)) << err;
      EXPECT_EQ(Read(".running"), text);
    }
  }
  FileLock again;
  EXPECT_TRUE(again.Take(path, &elsewhere, &err)) << err;
  EXPECT_EQ(Read(".running"), "shorter");
}

#ifndef _WIN32
// Wine shows Unix links and FIFOs to Windows programs as ordinary files:
// Windows' own kinds are tested in tests/windows.
TEST_F(FilesTest, OwnFileRefusesLinksFifosAndSecondNamesAndLeavesThemAlone) {
  Write("target", "not the run's");
  struct {
    const char* what;
    void (*plant)(const fs::path& target, const fs::path& at);
  } cases[] = {
      {"symbolic link", [](const fs::path& t,
                           const fs::path& at) { fs::create_symlink(t, at); }},
      {"link to nothing",
       [](const fs::path& t, const fs::path& at) {
         fs::create_symlink(t.string() + ".missing", at);
       }},
      {"hard link", [](const fs::path& t,
                       const fs::path& at) { fs::create_hard_link(t, at); }},
      {"FIFO",
       [](const fs::path&, const fs::path& at) {
         ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
       }},
  };
  for (const auto& c : cases) {
    fs::path at = At("output.log");
    c.plant(At("target"), at);
    for (bool empty : {false, true}) {
      bool refused = false;
      std::string err;
      EXPECT_EQ(OpenOwnFile(PathToUtf8(at), empty, &refused, &err), nullptr)
          << c.what;
      EXPECT_TRUE(refused) << c.what;
    }
    EXPECT_EQ(Read("target"), "not the run's") << c.what;
    EXPECT_FALSE(fs::exists(At("target.missing"))) << c.what;
    fs::remove(at);
  }
}

TEST_F(FilesTest, ReadingAFifoDoesNotWaitForAWriter) {
  ASSERT_EQ(mkfifo(At("s.fifo").c_str(), 0600), 0);
  fs::create_symlink(At("s.fifo"), At("link.yaml"));
  for (const char* name : {"s.fifo", "link.yaml"}) {
    FileType type = FileType::kFile;
    std::string err;
    std::FILE* f = OpenForReading(PathToUtf8(At(name)), &type, &err);
    ASSERT_TRUE(f) << err;
    fclose(f);
    EXPECT_EQ(type, FileType::kOther) << name;
  }
}
#endif

}  // namespace
}  // namespace platform
