#include "common/onec_installation.h"

#include <gtest/gtest.h>

#include "support/fake_process_list.h"
#include "support/standin.h"

namespace common {
namespace {

const char kPrefix[] = "[Тест]";

TEST(Find1CVersion, FirstRunOfElevenDigitsAndPoints) {
  EXPECT_EQ(Find1CVersion(
                "C:\\Program Files\\1cv8\\8.3.20.2180\\bin\\rmngr.exe  \r\r"),
            "8.3.20.2180");
  EXPECT_EQ(
      Find1CVersion("C:\\Program Files\\1cv8\\8.3.24.12345\\bin\\rmngr.exe"),
      "8.3.24.1234");
  EXPECT_EQ(
      Find1CVersion("C:\\Program Files\\1cv8\\8.3.9.1818\\bin\\rmngr.exe"), "");
  EXPECT_EQ(Find1CVersion(""), "");
}

TEST(OneCInstallation, ToolsLieInTheVersionsBinFolder) {
  EXPECT_EQ(OneCInstallation().ToolPath("8.3.20.2180", "rac.exe"),
            "C:\\Program Files\\1cv8\\8.3.20.2180\\bin\\rac.exe");
  EXPECT_EQ(
      (OneCInstallation{"/opt/1cv8", '/'}).ToolPath("8.3.20.2180", "1cv8.exe"),
      "/opt/1cv8/8.3.20.2180/bin/1cv8.exe");
}

class ClusterManagerTest : public testing::Test {
 protected:
  standin::ScratchFolder scratch_;
  standin::FakeProcessList processes_;
};

TEST_F(ClusterManagerTest, VersionAndFolderFromTheRunningClusterManager) {
  processes_.paths["rmngr.exe"] =
      "C:\\Program Files\\1cv8\\8.3.20.2180\\bin\\rmngr.exe  \r\r";
  std::string version, folder;
  EXPECT_FALSE(Get1CVersionWindows(processes_, kPrefix, &version));
  EXPECT_EQ(version, "8.3.20.2180");
  EXPECT_FALSE(Get1CFolder(processes_, kPrefix, &folder));
  EXPECT_EQ(folder, "C:\\Program Files\\1cv8\\8.3.20.2180\\bin");
  const std::string log = scratch_.OutputLog();
  EXPECT_NE(log.find(" Версия 1С: 8.3.20.2180\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" Папка 1С: C:\\Program Files\\1cv8\\8.3.20.2180\\bin\n"),
            std::string::npos)
      << log;
}

TEST_F(ClusterManagerTest, NoClusterManagerIsAFinalError) {
  std::string version, folder;
  for (const base::Error& err :
       {Get1CVersionWindows(processes_, kPrefix, &version),
        Get1CFolder(processes_, kPrefix, &folder)}) {
    EXPECT_TRUE(err.IsFinal());
    EXPECT_EQ(err.Prefix(), kPrefix);
    EXPECT_EQ(err.Message(), "Ошибка: Процесс rmngr.exe не найден");
  }
}

TEST_F(ClusterManagerTest, PathWithoutVersionIsAFinalErrorNamingThePath) {
  processes_.paths["rmngr.exe"] = "C:\\1cv8\\8.3.9.1818\\bin\\rmngr.exe\r";
  std::string version;
  base::Error err = Get1CVersionWindows(processes_, kPrefix, &version);
  EXPECT_TRUE(err.IsFinal());
  EXPECT_EQ(err.Prefix(), kPrefix);
  EXPECT_EQ(err.Message(),
            "Не удалось определить версию 1С по пути к rmngr.exe: "
            "\"C:\\1cv8\\8.3.9.1818\\bin\\rmngr.exe\"");
}

}  // namespace
}  // namespace common
