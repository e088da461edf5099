#include "app/handlers.h"
#include "logger/logger.h"
#include "nextcloud/nextcloud.h"
#include "nextcloud/plan.h"

namespace app {

namespace {

// The shape of both nextcloud commands: without their own inputs and without
// a settings file they refuse to start; then they say what starts, build
// their typed settings and run.
template <typename Plan>
base::Error runNextcloud(const config::GlobalConf& settings, bool has_inputs,
                         const char* missing, const char* starting,
                         base::Error (*plan)(const config::GlobalConf&, Plan*),
                         base::Error (*run)(const Plan&)) {
  if (!has_inputs && settings.ConfigFile.empty())
    return base::Error::Final(nextcloud::logPrefix, missing);
  logger::LogOutput(starting, nextcloud::logPrefix);
  Plan typed;
  if (base::Error err = plan(settings, &typed)) return err;
  return run(typed);
}

}  // namespace

base::Error processNextcloudUpload(const config::GlobalConf& settings) {
  const config::NextcloudUpload& u = settings.Nextcloud.Upload;
  return runNextcloud<nextcloud::UploadPlan>(
      settings, !u.Dir.empty() || !u.File.empty(),
      "Для загрузки данных в nextcloud, должен быть заполнен один из "
      "параметров --dir или --file, либо существовать файл настроек",
      "Загружаем данные в Nextcloud", nextcloud::PlanUpload, nextcloud::Upload);
}

base::Error processNextcloudDownload(const config::GlobalConf& settings) {
  const config::NextcloudDownload& d = settings.Nextcloud.Download;
  return runNextcloud<nextcloud::DownloadPlan>(
      settings, !d.URL.empty() || !d.Dest.empty(),
      "Для получения данных из nextcloud должены быть заполнены "
      "параметры --url и --dest, либо существовать файл настроек",
      "Получаем данные из Nextcloud", nextcloud::PlanDownload,
      nextcloud::Download);
}

}  // namespace app
