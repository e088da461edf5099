#include "logger/folder_claim.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scratch_folder.h"

namespace logger {
namespace {

namespace fs = std::filesystem;

class FolderClaimTest : public ::testing::Test {
 protected:
  FolderClaim Claim(const std::string& command) {
    FolderClaim claim;
    claim.run.command = command;
    claim.run.start = "2026-05-18T02:30:00+03:00";
    TakeFolderLock(dir_.string(), &claim);
    return claim;
  }

  scratch::Folder scratch_{"claim"};
  fs::path dir_ = scratch_.path();
};

TEST_F(FolderClaimTest, ASecondRunFindsTheFirstNamedInTheLock) {
  FolderClaim first = Claim("nextcloud upload");
  ASSERT_TRUE(first.taken) << first.failure;
  EXPECT_FALSE(first.held_elsewhere);

  FolderClaim second = Claim("version");
  EXPECT_FALSE(second.taken);
  EXPECT_TRUE(second.held_elsewhere);
  EXPECT_EQ(second.holder.command, "nextcloud upload");
  EXPECT_EQ(second.holder.start, "2026-05-18T02:30:00+03:00");
  EXPECT_EQ(BusyFolderText("sql exec-file", second.holder, "C:\\data"),
            "Команда sql exec-file не выполнена: в рабочей папке C:\\data уже "
            "идёт другой запуск tarvik (nextcloud upload, начат 2026/05/18 "
            "02:30:00), а журналы в её папке logs у запусков общие. Дождитесь "
            "его окончания или запустите команду из другой папки; у каждого "
            "задания планировщика должна быть своя рабочая папка");

  // A holder that has not said who it is yet is still a run under way.
  std::string err;
  ASSERT_TRUE(first.running.Replace("", &err)) << err;
  FolderClaim third = Claim("help");
  EXPECT_TRUE(third.held_elsewhere);
  EXPECT_EQ(third.holder.command, "");
  EXPECT_NE(BusyFolderText("sql exec-file", third.holder, "C:\\data")
                .find("уже идёт другой запуск tarvik, а журналы"),
            std::string::npos);

  first.running = platform::FileLock();
  FolderClaim after = Claim("help");
  EXPECT_TRUE(after.taken) << after.failure;
}

TEST_F(FolderClaimTest, ALockThatCannotBeHadSaysWhy) {
  fs::create_directory(dir_ / kRunningFile);
  FolderClaim claim = Claim("nextcloud upload");
  EXPECT_FALSE(claim.taken);
  EXPECT_FALSE(claim.held_elsewhere);
  EXPECT_EQ(claim.failure.rfind("lock " + dir_.string() + "/.running: ", 0), 0u)
      << claim.failure;
}

TEST(FolderClaim, HelpVersionAndARefusedLineAreNoCommands) {
  RunRecord run;
  for (const char* name : {"help", "version", "unknown"}) {
    run.command = name;
    EXPECT_FALSE(IsCommand(run)) << name;
  }
  run.command = "vault nextcloud-secrets";
  EXPECT_TRUE(IsCommand(run));
}

}  // namespace
}  // namespace logger
