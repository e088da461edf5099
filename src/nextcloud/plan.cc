#include "nextcloud/plan.h"

#include "base/text.h"
#include "common/files_and_folders.h"
#include "nextcloud/backup_age.h"
#include "nextcloud/parallel_chunks.h"
#include "nextcloud/upload_session.h"
#include "transfer/settings.h"

namespace nextcloud {

namespace {

Account AccountOf(const config::GlobalConf& settings) {
  Account account;
  account.url = settings.Nextcloud.NextcloudURL;
  account.login = settings.Nextcloud.Login;
  account.password = settings.Nextcloud.Password;
  account.use_vault = settings.UseVault;
  account.settings_file = settings.ConfigFile;
  account.vault = settings.Vault;
  return account;
}

// The entries of a comma-separated list that are not blank, in the
// platform's path form.
std::vector<std::string> PathList(const std::string& text) {
  std::vector<std::string> paths;
  for (const std::string& entry : base::Split(text, ",")) {
    if (!base::TrimSpace(entry).empty())
      paths.push_back(common::ReplacePathSeparator(entry));
  }
  return paths;
}

NameFrom NamesFrom(const config::NextcloudUpload& upload) {
  if (!base::TrimSpace(upload.Dir).empty()) return NameFrom::kFolder;
  if (!base::TrimSpace(upload.File).empty()) return NameFrom::kFile;
  return NameFrom::kNothing;
}

}  // namespace

base::Error PlanUpload(const config::GlobalConf& settings, UploadPlan* plan) {
  *plan = UploadPlan();
  const config::NextcloudUpload& upload = settings.Nextcloud.Upload;
  if (base::Error err = CheckChunkSize(upload.ChunkSize)) return err;
  if (base::Error err = CheckParallel(upload.Parallel)) return err;
  if (base::Error err = transfer::ReadSettings(
          settings.Nextcloud.Retries, settings.Nextcloud.MaintenanceWait,
          settings.Nextcloud.LimitRate, &plan->settings))
    return err;
  if (base::Error err = ParseMaxAge(upload.MaxAge, &plan->max_age)) return err;
  plan->account = AccountOf(settings);
  plan->files = PathList(upload.File);
  plan->folders = PathList(upload.Dir);
  plan->names = NamesFrom(upload);
  plan->postfix = upload.Postfix;
  plan->id = upload.Id;
  plan->dirname = upload.Dirname;
  plan->chunk_size = upload.ChunkSize * kMiB;
  plan->parallel = upload.Parallel;
  plan->force = upload.Force;
  plan->max_age_text = base::TrimSpace(upload.MaxAge);
  return base::Error();
}

base::Error PlanDownload(const config::GlobalConf& settings,
                         DownloadPlan* plan) {
  *plan = DownloadPlan();
  if (base::Error err = transfer::ReadSettings(
          settings.Nextcloud.Retries, settings.Nextcloud.MaintenanceWait,
          settings.Nextcloud.LimitRate, &plan->settings))
    return err;
  plan->account = AccountOf(settings);
  plan->url = settings.Nextcloud.Download.URL;
  plan->dest = settings.Nextcloud.Download.Dest;
  return base::Error();
}

}  // namespace nextcloud
