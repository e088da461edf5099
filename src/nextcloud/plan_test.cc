#include "nextcloud/plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/model.h"
#include "nextcloud/upload_session.h"
#include "platform/platform.h"

namespace nextcloud {
namespace {

// The settings of a command line that named nothing but what |change| sets.
config::GlobalConf Settings(
    const std::function<void(config::GlobalConf&)>& change) {
  config::GlobalConf settings;
  config::ResetToDefaults(&settings);
  change(settings);
  return settings;
}

std::string Local(std::string path) {
  for (char& c : path)
    if (c == '/') c = platform::kPathSeparator;
  return path;
}

TEST(PlanUpload, ReadsTheSettingsOnce) {
  UploadPlan plan;
  ASSERT_FALSE(PlanUpload(Settings([](config::GlobalConf& s) {
                            s.Nextcloud.NextcloudURL = "https://cloud";
                            s.Nextcloud.Login = "backup";
                            s.Nextcloud.LimitRate = "2M";
                            s.Nextcloud.Upload.File = "a/x.bak, ,b.bak,";
                            s.Nextcloud.Upload.Dir = " ,d/db1";
                            s.Nextcloud.Upload.MaxAge = " 1d2h ";
                          }),
                          &plan));
  EXPECT_EQ(plan.account.url, "https://cloud");
  EXPECT_EQ(plan.account.login, "backup");
  EXPECT_EQ(plan.settings.retries, 3);
  EXPECT_EQ(plan.settings.max_bytes_per_second, 2 << 20);
  EXPECT_EQ(plan.settings.maintenance_wait, std::chrono::minutes(60));
  // Blank entries are no files; the others keep their blanks.
  EXPECT_EQ(plan.files, (std::vector<std::string>{Local("a/x.bak"), "b.bak"}));
  EXPECT_EQ(plan.folders, std::vector<std::string>{Local("d/db1")});
  EXPECT_EQ(plan.names, NameFrom::kFolder);
  EXPECT_EQ(plan.chunk_size, 64 * kMiB);
  EXPECT_EQ(plan.parallel, 4);
  EXPECT_EQ(plan.max_age, std::chrono::hours(26));
  EXPECT_EQ(plan.max_age_text, "1d2h");
}

TEST(PlanUpload, NamesComeFromAnyFolderSettingElseAFileSetting) {
  struct Case {
    std::string file, dir;
    NameFrom names;
  };
  const std::vector<Case> cases = {
      {"x.bak", "", NameFrom::kFile},
      {"x.bak", "d", NameFrom::kFolder},
      // A folder setting of blanks and commas names no folder, and still
      // names the files after theirs.
      {"x.bak", ",", NameFrom::kFolder},
      {" ", "d", NameFrom::kFolder},
      {" ", "", NameFrom::kNothing},
  };
  for (const Case& c : cases) {
    UploadPlan plan;
    ASSERT_FALSE(PlanUpload(Settings([&](config::GlobalConf& s) {
                              s.Nextcloud.Upload.File = c.file;
                              s.Nextcloud.Upload.Dir = c.dir;
                            }),
                            &plan));
    EXPECT_EQ(plan.names, c.names) << c.file << "|" << c.dir;
  }
}

TEST(PlanUpload, TheFirstWrongValueFailsInTheOrderOfTheChecks) {
  struct Case {
    std::function<void(config::GlobalConf&)> change;
    std::string starts;
  };
  auto all_wrong = [](config::GlobalConf& s) {
    s.Nextcloud.Upload.ChunkSize = 1;
    s.Nextcloud.Upload.Parallel = 0;
    s.Nextcloud.Retries = -1;
    s.Nextcloud.MaintenanceWait = -1;
    s.Nextcloud.LimitRate = "fast";
    s.Nextcloud.Upload.MaxAge = "soon";
  };
  const std::vector<Case> cases = {
      {all_wrong, "Неверный размер части --chunk-size: 1 МиБ"},
      {[&](config::GlobalConf& s) {
         all_wrong(s);
         s.Nextcloud.Upload.ChunkSize = 0;
       },
       "Неверное число одновременно отправляемых частей --parallel: 0"},
      {[&](config::GlobalConf& s) {
         all_wrong(s);
         s.Nextcloud.Upload.ChunkSize = 5;
         s.Nextcloud.Upload.Parallel = 1;
       },
       "Неверное число повторов"},
      {[](config::GlobalConf& s) {
         s.Nextcloud.MaintenanceWait = -1;
         s.Nextcloud.LimitRate = "fast";
       },
       "Неверное время ожидания сервера в режиме обслуживания"},
      {[](config::GlobalConf& s) {
         s.Nextcloud.LimitRate = "fast";
         s.Nextcloud.Upload.MaxAge = "soon";
       },
       "Неверное ограничение скорости"},
      {[](config::GlobalConf& s) { s.Nextcloud.Upload.MaxAge = "soon"; },
       "Неверный допустимый возраст копий --max-age"},
  };
  for (const Case& c : cases) {
    UploadPlan plan;
    base::Error err = PlanUpload(Settings(c.change), &plan);
    ASSERT_TRUE(err) << c.starts;
    EXPECT_EQ(err.Message().rfind(c.starts, 0), 0u) << err.Message();
  }
}

TEST(PlanDownload, ChecksTheTransferSettings) {
  DownloadPlan plan;
  ASSERT_FALSE(PlanDownload(Settings([](config::GlobalConf& s) {
                              s.Nextcloud.Download.URL = "https://cloud/f";
                              s.Nextcloud.Download.Dest = "in/here";
                            }),
                            &plan));
  EXPECT_EQ(plan.url, "https://cloud/f");
  EXPECT_EQ(plan.dest, "in/here");
  EXPECT_TRUE(PlanDownload(
      Settings([](config::GlobalConf& s) { s.Nextcloud.Retries = -1; }),
      &plan));
}

}  // namespace
}  // namespace nextcloud
