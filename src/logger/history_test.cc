#include "logger/history.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "logger/run_record.h"
#include "support/scratch_folder.h"

namespace logger {
namespace {

namespace fs = std::filesystem;

RunRecord Started(const std::string& command, const std::string& start) {
  RunRecord record;
  record.command = command;
  record.start = start;
  return record;
}

TEST(HistoryName, SortsByStartAndNamesTheCommand) {
  struct {
    const char* start;
    const char* command;
    const char* name;
  } cases[] = {
      {"2026-05-18T02:30:00+03:00", "nextcloud upload",
       "2026-05-18_023000_nextcloud-upload"},
      {"2026-05-18T23:59:59-01:00", "sql exec-file",
       "2026-05-18_235959_sql-exec-file"},
      {"2026-05-18T02:30:00+03:00", "..\\x/y:z", "2026-05-18_023000_---x-y-z"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HistoryName(c.start, c.command), c.name) << c.command;
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_ / "history"); }

  void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> History() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / "history"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The folder claimed for a run of |command|, as the start-up claims it.
  FolderClaim Claim(const std::string& command = "sql exec-query") {
    FolderClaim claim;
    claim.run = Started(command, "2026-05-19T02:30:00+03:00");
    TakeFolderLock(dir_.string(), &claim);
    EXPECT_TRUE(claim.taken) << claim.failure;
    return claim;
  }

  scratch::Folder scratch_{"history"};
  fs::path dir_ = scratch_.path();
};

TEST_F(HistoryTest, PruningRemovesTheOldestRunsWithAllTheirFiles) {
  for (const char* run :
       {"2026-05-16_023000_nextcloud-upload", "2026-05-17_023000_sql-exec-file",
        "2026-05-17_023000_sql-exec-file_2",
        "2026-05-18_023000_nextcloud-upload"}) {
    Write(dir_ / "history" / (std::string(run) + "_output.log"), "");
    Write(dir_ / "history" / (std::string(run) + "_error.log"), "");
  }
  Write(dir_ / "history" / "2026-05-16_023000_nextcloud-upload_interrupted.txt",
        "");
  Write(dir_ / "history" / "readme.txt", "");
  Write(dir_ / "history" / "2026-05-15_023000_x.bak", "");
  ASSERT_FALSE(PruneHistory((dir_ / "history").string(), 2));
  EXPECT_EQ(History(), (std::vector<std::string>{
                           "2026-05-15_023000_x.bak",
                           "2026-05-17_023000_sql-exec-file_2_error.log",
                           "2026-05-17_023000_sql-exec-file_2_output.log",
                           "2026-05-18_023000_nextcloud-upload_error.log",
                           "2026-05-18_023000_nextcloud-upload_output.log",
                           "readme.txt",
                       }));
}

TEST_F(HistoryTest, LogsOfThePreviousRunAreMovedOnlyWhenTheyHoldAnything) {
  std::string folder = dir_.string();
  FolderClaim claim = Claim();
  Write(dir_ / "output.log", "");
  Write(dir_ / "error.log", "");
  EXPECT_EQ(KeepHistory(folder, claim), "");
  EXPECT_TRUE(History().empty());

  Write(dir_ / "error.log", "[MSSQL][Ошибка]2026/05/18 02:30:01 отказ\n");
  ASSERT_FALSE(
      WriteRunRecord(folder + "/.last-run",
                     Started("sql exec-query", "2026-05-18T02:30:00+03:00")));
  std::string name = "2026-05-18_023000_sql-exec-query";
  EXPECT_EQ(KeepHistory(folder, claim), "");
  EXPECT_EQ(History(), (std::vector<std::string>{name + "_error.log",
                                                 name + "_output.log"}));
  EXPECT_EQ(Read(dir_ / "history" / (name + "_error.log")),
            "[MSSQL][Ошибка]2026/05/18 02:30:01 отказ\n");
  EXPECT_FALSE(fs::exists(dir_ / "error.log"));  // the start-up makes it anew
}

#ifdef _WIN32
TEST_F(HistoryTest, LogThatAnotherProgramHoldsOpenIsCopied) {
  // An editor or a tail that opened the log without letting it be renamed.
  Write(dir_ / "output.log", "[Nextcloud][Инфо]2026/05/18 02:30:01 шаг\n");
  HANDLE held = CreateFileW((dir_ / "output.log").c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::string folder = dir_.string();
  ASSERT_FALSE(
      WriteRunRecord(folder + "/.last-run",
                     Started("nextcloud upload", "2026-05-18T02:30:00+03:00")));
  EXPECT_EQ(KeepHistory(folder, Claim()), "");
  CloseHandle(held);
  EXPECT_EQ(
      Read(dir_ / "history" / "2026-05-18_023000_nextcloud-upload_output.log"),
      "[Nextcloud][Инфо]2026/05/18 02:30:01 шаг\n");
  EXPECT_TRUE(fs::exists(dir_ / "output.log"));  // for the start-up to empty
}
#endif

TEST_F(HistoryTest, RunWithoutAnEndIsFiledOnceAsInterrupted) {
  std::string folder = dir_.string();
  RunRecord killed = Started("nextcloud upload", "2026-05-18T02:30:00+03:00");
  ASSERT_FALSE(WriteRunRecord(folder + "/last-run.json", killed));
  auto marked = [&folder] {
    RunRecord record;
    bool found = false;
    EXPECT_FALSE(ReadRunRecord(folder + "/last-run.json", &record, &found));
    return record.interrupted;
  };
  {
    // While it goes on, the run holds the lock: no end yet is no kill, and
    // a run that could not claim the folder looks for none.
    platform::FileLock other;
    bool elsewhere = false;
    std::string err;
    ASSERT_TRUE(other.Take(folder + "/.running", &elsewhere, &err)) << err;
    FolderClaim refused;
    refused.run = Started("version", "2026-05-19T02:30:00+03:00");
    TakeFolderLock(folder, &refused);
    ASSERT_TRUE(refused.held_elsewhere);
    EXPECT_EQ(KeepHistory(folder, refused), "");
    EXPECT_TRUE(History().empty());
  }
  // Help files it and tells it, and leaves last-run.json as it was.
  EXPECT_EQ(KeepHistory(folder, Claim("help")),
            "Команда nextcloud upload, начатая 2026/05/18 02:30:00, прервана "
            "без завершения");
  EXPECT_EQ(History(),
            (std::vector<std::string>{
                "2026-05-18_023000_nextcloud-upload_interrupted.txt"}));
  EXPECT_FALSE(marked());
  // A command marks it there, without telling it again.
  EXPECT_EQ(KeepHistory(folder, Claim("sql exec-file")), "");
  EXPECT_TRUE(marked());
  EXPECT_EQ(KeepHistory(folder, Claim("sql exec-file")), "");
  EXPECT_EQ(History().size(), 1u);
}

}  // namespace
}  // namespace logger
