#include "app/handlers.h"
#include "common/files_and_folders.h"
#include "logger/logger.h"
#include "nextcloud/nextcloud.h"

namespace app {

void processNextcloudUpload() {
  const config::NextcloudUpload& u = CLI.Nextcloud.Upload;
  if (u.Dir.empty() && u.File.empty() && CLI.ConfigFile.empty() &&
      !common::PathExist(CLI.ConfigFile)) {
    logger::Fail(
        "Для загрузки данных в nextcloud, должен быть заполнен один из "
        "параметров --dir или --file, либо существовать файл настроек",
        nextcloud::logPrefix);
  }
  logger::LogOutput("Загружаем данные в Nextcloud", nextcloud::logPrefix);
  if (base::Error err = nextcloud::Upload(CLI))
    logger::Fail(err.Message(), nextcloud::logPrefix);
}

void processNextcloudDownload() {
  const config::NextcloudDownload& d = CLI.Nextcloud.Download;
  if (d.URL.empty() && d.Dest.empty() && CLI.ConfigFile.empty() &&
      !common::PathExist(CLI.ConfigFile)) {
    logger::Fail(
        "Для получения данных из nextcloud должены быть заполнены "
        "параметры --url и --dest, либо существовать файл настроек",
        nextcloud::logPrefix);
  }
  logger::LogOutput("Получаем данные из Nextcloud", nextcloud::logPrefix);
  if (base::Error err = nextcloud::Download(CLI))
    logger::Fail(err.Message(), nextcloud::logPrefix);
}

}  // namespace app
