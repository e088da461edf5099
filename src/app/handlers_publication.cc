#include "app/handlers.h"
#include "common/common.h"
#include "logger/logger.h"
#include "platform/platform.h"
#include "publication/windows.h"

namespace app {

void processPublications() {
  if (!common::CheckRoot())
    logger::Fail("Нужны права администратора", publication::logPrefix);
  if (!platform::kIsWindows) return;
  logger::LogOutput(CLI.Publication.Remove
                        ? "Удаляем публикацию базы 1С на Windows"
                        : "Публикуем базу 1С на Windows",
                    publication::logPrefix);
  if (base::Error err = publication::WindowsPub(CLI))
    logger::Fail(err.Message(), publication::logPrefix);
}

}  // namespace app
