#include "onec/db.h"

#include <cstdint>

#include "base/code_page.h"
#include "base/text.h"
#include "common/files_and_folders.h"
#include "logger/logger.h"
#include "onec/client.h"
#include "platform/platform.h"

namespace onec {

std::string DefaultLogFile() {
  return platform::TempDir() + platform::kPathSeparator + "onec.log";
}

namespace {

// Waits until the log has content; false when the wait limit passes first.
// A log that does not exist yet counts as empty.
bool waitForLog(const Host& host, int64_t* size) {
  base::SystemSleeper own_sleeper;
  base::Sleeper& sleeper = host.sleeper ? *host.sleeper : own_sleeper;
  const auto deadline = host.clock->Now() + host.logWaitLimit;
  for (;;) {
    if (!common::GetFileSize(host.logFile, size) && *size > 0) return true;
    if (host.clock->Now() >= deadline) return false;
    sleeper.SleepFor(host.logPause);
  }
}

// The log's text: the client writes UTF-8 or, on some systems, the ANSI code
// page; either way it comes back as UTF-8. A log that cannot be read is
// taken as empty.
std::string readLog(const std::string& path) {
  std::string raw;
  (void)common::GetFileContent(path, &raw);  // on failure |raw| stays empty
  return base::TrimSpace(base::DecodeWindowsText(raw));
}

}  // namespace

base::Error CreateDB(const config::GlobalConf& g) {
  return CreateDB(g, Host());
}

base::Error CreateDB(const config::GlobalConf& g, const Host& host) {
  logger::LogOutput("Начало создания базы", logPrefix);
  logger::LogOutput("Формирование аргументов", logPrefix);
  std::vector<std::string> args = {"CREATEINFOBASE"};
  if (base::Error err = getConnectionArgs(g.Onec, &args)) return err;
  args.push_back("/Out " + host.logFile);

  logger::LogOutput("Запуск создания базы", logPrefix);
  std::string starter;
  if (base::Error err = getOneCStarter(host, &starter)) return err;
  std::string output;
  if (base::Error err = common::RunProgram(starter, args, logPrefix, &output))
    return base::Error("\nВывод команды: " + output +
                       "\nОшибка: " + err.Message());

  logger::LogOutput("Ждём логи", logPrefix);
  int64_t size = 0;
  if (!waitForLog(host, &size)) {
    // The missing log is the failure to report; a failed removal would
    // only hide it.
    (void)removeLogFile(host.logFile);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(host.logWaitLimit);
    return base::Error("Лог файл " + host.logFile +
                       " не появился или пуст после ожидания в " +
                       std::to_string(seconds.count()) + " с");
  }
  const std::string text = readLog(host.logFile);
  logger::LogOutput("Прочитан лог 1С, размер в байтах: " +
                        std::to_string(size) + ", текст: " + text,
                    logPrefix);

  if (!base::Contains(text, "успешно завершено")) {
    // The client's own words are the failure to report; a failed removal
    // would only hide them.
    (void)removeLogFile(host.logFile);
    return base::Error(text);
  }
  if (base::Error err = removeLogFile(host.logFile)) return err;
  logger::LogOutput("База успешно создалась", logPrefix);
  return base::Error();
}

}  // namespace onec
