#include "app/handlers.h"
#include "logger/logger.h"
#include "platform/platform.h"
#include "publication/windows.h"

namespace app {

base::Error processPublications(const config::GlobalConf& settings) {
  if (!platform::IsAdministrator())
    return base::Error::Final(publication::logPrefix,
                              "Нужны права администратора");
  if (!platform::kIsWindows) return base::Error();
  logger::LogOutput(settings.Publication.Remove
                        ? "Удаляем публикацию базы 1С на Windows"
                        : "Публикуем базу 1С на Windows",
                    publication::logPrefix);
  return publication::WindowsPub(settings);
}

}  // namespace app
