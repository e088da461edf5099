#include "common/processes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/standin.h"

namespace common {
namespace {

namespace fs = std::filesystem;

const char kPrefix[] = "[Тест]";

class RunProgramTest : public testing::Test {
 protected:
  RunProgramTest() : tool_(scratch_.path() / "bin" / "tool.exe") {
    standin::Install(tool_);
    standin::SetResult(tool_, "");
  }

  standin::ScratchFolder scratch_;
  fs::path tool_;
};

TEST_F(RunProgramTest, EveryArgumentArrivesAsOneArgument) {
  const std::vector<std::string> args = {"CREATEINFOBASE",
                                         "with blank",
                                         "",
                                         "tab\there",
                                         "say \"hi\"",
                                         "trailing\\",
                                         "/Out C:\\Temp dir\\onec.log",
                                         "Ref=база;"};
  std::string output;
  base::Error err = RunProgram(tool_.string(), args, kPrefix, &output);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(standin::Arguments(tool_), args);
}

TEST_F(RunProgramTest, PathWithSurroundingBlanksRuns) {
  std::string output;
  base::Error err =
      RunProgram("  " + tool_.string() + " \r", {"x"}, kPrefix, &output);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_TRUE(standin::Ran(tool_));
  EXPECT_NE(
      scratch_.OutputLog().find("Запуск программы " + tool_.string() + "\n"),
      std::string::npos);
}

TEST_F(RunProgramTest, NonZeroExitGivesWholeOutputAndExitStatus) {
  standin::SetResult(tool_, "на выход\n", "в ошибки\n", 2);
  std::string output;
  base::Error err = RunProgram(tool_.string(), {}, kPrefix, &output);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "exit status 2");
  EXPECT_EQ(output, "на выход\nв ошибки\n");
  // RunProgram reports nothing itself; the caller words the failure.
  EXPECT_EQ(scratch_.ErrorLog(), "");
}

TEST_F(RunProgramTest, MissingProgramIsAStartFailure) {
  std::string output = "stale";
  base::Error err = RunProgram((scratch_.path() / "absent.exe").string(), {},
                               kPrefix, &output);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message(), "");
  EXPECT_EQ(output, "");
}

TEST_F(RunProgramTest, PasswordsAreMaskedOnTheConsoleAndNeverLogged) {
  const std::vector<std::string> args = {
      "SUsr=admin;",      "SPwd=cluster-secret;",
      "DBPwd=db-secret;", "--cluster-pwd=rac-secret",
      "--db-pwd=Zq",      "--db-user=sa"};
  testing::internal::CaptureStdout();
  std::string output;
  base::Error err = RunProgram(tool_.string(), args, kPrefix, &output);
  std::string console = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(err) << err.Message();

  EXPECT_NE(
      console.find(tool_.string() + " SUsr=admin; SPwd=******** DBPwd=******** "
                                    "--cluster-pwd=******** --db-pwd=******** "
                                    "--db-user=sa\n"),
      std::string::npos)
      << console;
  const std::string logs = scratch_.OutputLog() + scratch_.ErrorLog();
  EXPECT_EQ(scratch_.OutputLog().find("SUsr"), std::string::npos) << logs;
  for (const char* secret :
       {"cluster-secret", "db-secret", "rac-secret", "Zq"}) {
    EXPECT_EQ(console.find(secret), std::string::npos) << secret;
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
  }
  // The program itself still gets the real values.
  EXPECT_EQ(standin::Arguments(tool_), args);
}

#ifndef _WIN32
TEST_F(RunProgramTest, BareNameIsFoundOnTheSearchPath) {
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (tool_.parent_path().string() + ":" + old_path).c_str(), 1);
  testing::internal::CaptureStdout();
  std::string output;
  base::Error err = RunProgram("tool.exe", {"a"}, kPrefix, &output);
  std::string console = testing::internal::GetCapturedStdout();
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_TRUE(standin::Ran(tool_));
  // The echo names the file that was found.
  EXPECT_NE(console.find(tool_.string() + " a\n"), std::string::npos)
      << console;
}
#endif

class WmicTest : public testing::Test {
 protected:
  WmicTest() : wmic_(scratch_.path() / "wmic.exe"), lister_(wmic_.string()) {
    standin::Install(wmic_);
  }

  standin::ScratchFolder scratch_;
  fs::path wmic_;
  WmicProcessLister lister_;
};

TEST_F(WmicTest, TakesTheLineAfterTheHeadingUnchanged) {
  standin::SetResult(
      wmic_,
      "ExecutablePath  \r\r\n"
      "C:\\Program Files\\1cv8\\8.3.20.2180\\bin\\rmngr.exe  \r\r\n"
      "D:\\1cv8\\8.3.22.1709\\bin\\rmngr.exe  \r\r\n"
      "\r\r\n",
      "written to standard error, not read\n");
  std::string path;
  base::Error err = ProcessPath(lister_, "rmngr.exe", kPrefix, &path);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(path, "C:\\Program Files\\1cv8\\8.3.20.2180\\bin\\rmngr.exe  \r\r");
  EXPECT_EQ(standin::Arguments(wmic_),
            (std::vector<std::string>{"process", "where", "name='rmngr.exe'",
                                      "get", "executablepath"}));
}

TEST_F(WmicTest, NoSuchProcessIsAFailureNamingIt) {
  for (const char* listing :
       {"", "ExecutablePath  \r\r\n", "ExecutablePath\r\r\n\r\r\n"}) {
    standin::SetResult(wmic_, listing, "No Instance(s) Available.\r\n");
    std::string path = "stale";
    base::Error err = ProcessPath(lister_, "ras.exe", kPrefix, &path);
    ASSERT_TRUE(err) << testing::PrintToString(listing);
    EXPECT_NE(err.Message().find("ras.exe"), std::string::npos)
        << err.Message();
    EXPECT_EQ(path, "");
  }
}

TEST_F(WmicTest, AProcessWhosePathCannotBeReadIsNotCalledMissing) {
  // What wmic shows a caller without elevation for another account's service:
  // the process is listed, its path left blank.
  standin::SetResult(wmic_,
                     "ExecutablePath  \r\r\n"
                     "                \r\r\n"
                     "\r\r\n");
  std::string path = "stale";
  base::Error err = ProcessPath(lister_, "rmngr.exe", kPrefix, &path);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "Процесс rmngr.exe запущен, но путь к его файлу прочитать не "
            "удалось: запустите программу от имени администратора");
  EXPECT_EQ(path, "");
}

TEST_F(WmicTest, FailingListIsAFinalErrorUnderTheCallersPrefix) {
  standin::SetResult(wmic_, "", "", 3);
  std::string path;
  base::Error err = ProcessPath(lister_, "rmngr.exe", kPrefix, &path);
  EXPECT_TRUE(err.IsFinal());
  EXPECT_EQ(err.Prefix(), kPrefix);
  EXPECT_EQ(err.Message(),
            "При поиске процесса rmngr.exe произошла ошибка: exit status 3");
}

TEST_F(WmicTest, ListThatCannotStartIsAFinalError) {
  WmicProcessLister absent((scratch_.path() / "no-wmic").string());
  std::string path;
  base::Error err = ProcessPath(absent, "httpd.exe", kPrefix, &path);
  EXPECT_TRUE(err.IsFinal());
  EXPECT_EQ(err.Prefix(), kPrefix);
  EXPECT_EQ(err.Message().rfind(
                "При поиске процесса httpd.exe произошла ошибка: ", 0),
            0u)
      << err.Message();
}

TEST(ProcessPath, OffWindowsTheListIsNotAskedAndThePathIsEmpty) {
  if (platform::kIsWindows) GTEST_SKIP() << "Windows asks wmic";
  std::string path = "stale";
  base::Error err = ProcessPath("rmngr.exe", kPrefix, &path);
  EXPECT_FALSE(err);
  EXPECT_EQ(path, "");
}

}  // namespace
}  // namespace common
