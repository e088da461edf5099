#include "logger/folder_claim.h"

namespace logger {

void TakeFolderLock(const std::string& folder, FolderClaim* claim) {
  const std::string lock = folder + "/" + kRunningFile;
  std::string reason;
  claim->taken = claim->running.Take(lock, &claim->held_elsewhere, &reason);
  if (claim->taken) {
    // Only a second run's message is the poorer when this cannot be written.
    (void)claim->running.Replace(ToJson(claim->run), &reason);
    return;
  }
  if (!claim->held_elsewhere) {
    claim->failure = base::OsErrorText("lock", lock, reason);
    return;
  }
  bool found = false;
  if (ReadRunRecord(lock, &claim->holder, &found) || !found)
    claim->holder = RunRecord();
}

bool IsCommand(const RunRecord& run) {
  return run.command != "help" && run.command != "version" &&
         run.command != "unknown";
}

std::string BusyFolderText(const std::string& command, const RunRecord& holder,
                           const std::string& working_folder) {
  std::string who = "другой запуск tarvik";
  if (!holder.command.empty())
    who += " (" + holder.command + ", начат " + ShownTime(holder.start) + ")";
  return "Команда " + command + " не выполнена: в рабочей папке " +
         working_folder + " уже идёт " + who +
         ", а журналы в её папке logs у запусков общие. Дождитесь его "
         "окончания или запустите команду из другой папки; у каждого "
         "задания планировщика должна быть своя рабочая папка";
}

}  // namespace logger
