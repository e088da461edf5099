#include "app/handlers.h"
#include "common/files_and_folders.h"
#include "logger/logger.h"
#include "nextcloud/nextcloud.h"

namespace app {

base::Error processNextcloudUpload() {
  const config::NextcloudUpload& u = CLI.Nextcloud.Upload;
  if (u.Dir.empty() && u.File.empty() && CLI.ConfigFile.empty() &&
      !common::PathExist(CLI.ConfigFile)) {
    return base::Error::Final(
        nextcloud::logPrefix,
        "Для загрузки данных в nextcloud, должен быть заполнен один из "
        "параметров --dir или --file, либо существовать файл настроек");
  }
  logger::LogOutput("Загружаем данные в Nextcloud", nextcloud::logPrefix);
  return nextcloud::Upload(CLI);
}

base::Error processNextcloudDownload() {
  const config::NextcloudDownload& d = CLI.Nextcloud.Download;
  if (d.URL.empty() && d.Dest.empty() && CLI.ConfigFile.empty() &&
      !common::PathExist(CLI.ConfigFile)) {
    return base::Error::Final(
        nextcloud::logPrefix,
        "Для получения данных из nextcloud должены быть заполнены "
        "параметры --url и --dest, либо существовать файл настроек");
  }
  logger::LogOutput("Получаем данные из Nextcloud", nextcloud::logPrefix);
  return nextcloud::Download(CLI);
}

}  // namespace app
