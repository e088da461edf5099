#include "nextcloud/nextcloud.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/stop_signal.h"
#include "base/text.h"
#include "common/files_and_folders.h"
#include "common/host.h"
#include "http/client.h"
#include "http/url.h"
#include "logger/logger.h"
#include "nextcloud/backup_age.h"
#include "nextcloud/file_upload.h"
#include "nextcloud/remote_names.h"
#include "nextcloud/upload_summary.h"
#include "nextcloud/user_id.h"
#include "platform/interrupts.h"
#include "platform/platform.h"
#include "transfer/bandwidth.h"
#include "transfer/download.h"
#include "vault/get_secrets.h"
#include "webdav/dav.h"

namespace nextcloud {

namespace {

void report(const std::string& text) { logger::LogOutput(text, logPrefix); }

// Settles the password every request needs: the one from the settings, or
// from Vault when the settings ask for it.
base::Error settleAccount(Account* account) {
  if (account->password.empty()) {
    if (!account->use_vault) {
      return base::Error(
          "Не указан пароль для Nextcloud и не указано использование vault для "
          "получения пароля");
    }
    logger::LogOutput(
        "Указано использование Vault, получаем логин и пароль из него",
        "[Vault]");
    if (account->settings_file.empty())
      return base::Error("Не указан путь до файла настроек Vault для работы");
    if (base::Error err =
            vault::GetNextcloudUserPass(account->vault, &account->password))
      return err;
  }
  report("Адрес файлообменника: " + http::MaskPassword(account->url));
  report("Пользователь: " + account->login);
  return base::Error();
}

bool Interrupted() { return platform::InterruptCatcher::Caught(); }

// What the upload does with one entry of the file list: send it, or, for
// the newest file of a stale folder, leave it and tell why. A file found in
// a folder comes with the facts the search saw; a file named is looked at
// as it goes.
struct Job {
  std::string path;
  std::optional<common::FileFacts> facts = {};
  const StaleFolder* stale = nullptr;
};

// The newest file of every folder of |plan|, searched before anything is
// sent. With a limit set, a folder whose newest file is older than it at
// |now| (seconds since 1970), or that holds no file, is stale: its file is
// not sent.
base::Error findLatestFiles(const UploadPlan& plan, int64_t now,
                            std::vector<Job>* jobs,
                            std::vector<StaleFolder>* stale) {
  std::vector<std::pair<size_t, StaleFolder>> found_stale;
  for (const std::string& folder : plan.folders) {
    report("Будем искать самый актуальный файл в папке: " + folder);
    common::FileFacts latest;
    if (base::Error err = common::GetLatestFile(folder, &latest))
      return base::Error("Ошибка в получении актуального файла: " +
                         err.Message());
    report("Самый актуальный файл: " + latest.path);
    jobs->push_back({latest.path, latest});
    if (plan.max_age.count() == 0) continue;
    StaleFolder old{folder, latest.path};
    if (latest.path.empty()) {
      report("В папке " + folder + " нет ни одного файла");
    } else if (latest.regular &&
               IsStale(latest.mtime, now, plan.max_age, &old.age)) {
      report("Файл старше " + plan.max_age_text + " (возраст " +
             AgeText(old.age) + "), не отправляем: резервные копии в папке " +
             folder + " не обновляются");
    } else {
      continue;
    }
    found_stale.emplace_back(jobs->size() - 1, old);
  }
  stale->clear();
  for (const auto& [job, folder] : found_stale) stale->push_back(folder);
  // The jobs point into |stale| only once it is complete.
  for (size_t i = 0; i < found_stale.size(); ++i)
    (*jobs)[found_stale[i].first].stale = &(*stale)[i];
  return base::Error();
}

// The summary's row for the job of a stale folder.
FileRow staleRow(const Job& job) {
  FileRow row;
  row.outcome = FileOutcome::kStale;
  row.age = job.stale->age;
  row.file = job.path.empty() ? job.stale->folder : job.path;
  if (job.facts && job.facts->regular) row.size = job.facts->size;
  return row;
}

// Refuses a run in which two files would get the same name on the server:
// one would overwrite the other.
base::Error checkRemoteNames(const std::vector<Job>& jobs,
                             const UploadPlan& plan) {
  std::map<std::string, std::string> first_of;
  for (const Job& job : jobs) {
    if (job.stale || job.path.empty()) continue;
    const std::string& file = job.path;
    std::string name = RemoteFileName(file, plan.names, plan.postfix);
    auto [it, fresh] = first_of.emplace(name, file);
    if (fresh || it->second == file) continue;
    return base::Error("Файлы " + it->second + " и " + file +
                       " получили бы на сервере одно имя " + name +
                       ": один затёр бы другой. Ничего не отправлено; укажите "
                       "их в разных запусках или с разными настройками");
  }
  return base::Error();
}

// The one error of a run over several files, some of which failed or were
// not sent because their folder is stale.
std::string runFailureText(const std::vector<std::string>& failed,
                           const std::vector<StaleFolder>& stale,
                           const std::string& max_age) {
  if (failed.empty()) return StaleFoldersText(stale, max_age);
  std::vector<std::string> lines = {"Не удалось отправить файлов: " +
                                    std::to_string(failed.size())};
  lines.insert(lines.end(), failed.begin(), failed.end());
  if (!stale.empty()) lines.push_back(StaleFoldersText(stale, max_age));
  return base::Join(lines, "\n");
}

// A failure's message on one line, for the summary: its lines joined, since
// the first alone may say nothing ("Ответ сервера:"), and cut after 300
// bytes at a whole UTF-8 character.
std::string oneLine(const std::string& text) {
  std::string line;
  for (const std::string& piece : base::Split(text, "\n")) {
    std::string trimmed = base::TrimSpace(piece);
    if (trimmed.empty()) continue;
    if (!line.empty()) line += " ";
    line += trimmed;
  }
  if (line.size() <= 300) return line;
  size_t cut = 300;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
    --cut;
  return line.substr(0, cut) + "…";
}

base::Error interruptedError() {
  return base::Error::Final(
      logPrefix, "Загрузка прервана (" + platform::InterruptCatcher::What() +
                     "); отправленные части останутся на сервере "
                     "для следующего запуска");
}

// Where the files of |plan| go: the server names the user's ID.
base::Error findDestination(webdav::Dav* dav, const UploadPlan& plan,
                            const Account& account, const std::string& hostname,
                            Destination* to) {
  std::string user_id;
  if (base::Error err = FindUserId(dav, account.url, account.login, &user_id))
    return err;
  if (user_id != account.login)
    report("Идентификатор пользователя на сервере: " + user_id);
  *to = DestinationOf(plan, account.url, user_id, hostname);
  return base::Error();
}

// Sends the files of |jobs| one after another, each with its row in
// |summary|; a failed file leaves the others to go, in |*failed|. A run of
// one file ends with its failure, as it always has; an interruption, and a
// refused login, end every run at once, before another file tries again.
base::Error sendFiles(webdav::Dav* dav, const std::vector<Job>& jobs,
                      Destination* to, const std::atomic<int64_t>& retries,
                      UploadSummary* summary,
                      std::vector<std::string>* failed) {
  size_t to_send = 0;
  for (const Job& job : jobs)
    if (!job.stale && !job.path.empty()) ++to_send;
  for (const Job& job : jobs) {
    if (job.stale) {
      summary->Add(staleRow(job));
      continue;
    }
    if (job.path.empty()) continue;
    summary->Begin();
    FileRow row;
    base::Error err = UploadOne(dav, job.path, job.facts, to, retries, &row);
    if (err && Interrupted()) return interruptedError();
    if (err && (to_send == 1 || !dav->Refused().empty())) return err;
    if (err) {
      logger::LogOutput("Файл " + row.file + " не отправлен: " + err.Message(),
                        logPrefix);
      row.outcome = FileOutcome::kFailed;
      row.cause = oneLine(err.Message());
      failed->push_back(row.file + ": " + row.cause);
    }
    summary->End(row);
  }
  return base::Error();
}

bool anyToSend(const std::vector<Job>& jobs) {
  return std::any_of(jobs.begin(), jobs.end(), [](const Job& job) {
    return !job.stale && !job.path.empty();
  });
}

}  // namespace

std::string NoRoomText(const std::string& file, int64_t size,
                       int64_t available) {
  return "Недостаточно места на сервере для файла " + file + ": нужно " +
         std::to_string(size) + " байт, " +
         (available >= 0 ? "доступно " + std::to_string(available) + " байт"
                         : "сервер ответил, что места нет (код 507)");
}

base::Error Upload(const UploadPlan& plan) {
  Account account = plan.account;
  if (base::Error err = settleAccount(&account)) return err;
  std::string hostname;
  if (base::Error err = common::GetHostname(&hostname)) return err;
  report("Имя сервера: " + hostname);

  std::vector<Job> jobs;
  for (const std::string& file : plan.files) jobs.push_back({file});
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  std::vector<StaleFolder> stale;
  if (base::Error err = findLatestFiles(plan, now, &jobs, &stale)) return err;
  if (base::Error err = checkRemoteNames(jobs, plan)) return err;

  // Ctrl+C, SIGTERM and the like end the upload as a failure, with what
  // was sent kept for the next run.
  platform::InterruptCatcher catcher;
  base::StopSignal stop(Interrupted);
  std::atomic<int64_t> retries = 0;
  webdav::Refusal refusal;
  webdav::Dav dav(account.login, account.password, plan.settings,
                  {.stop = &stop, .retry_tally = &retries, .refusal = &refusal},
                  logPrefix);
  // --limit-rate holds for the sum of every request body of the run,
  // whatever connection carries it.
  transfer::Bandwidth budget(plan.settings.max_bytes_per_second,
                             [&stop] { return stop.Stopped(); });
  Destination to;
  if (anyToSend(jobs)) {
    if (base::Error err = findDestination(&dav, plan, account, hostname, &to))
      return Interrupted() ? interruptedError() : err;
    to.budget = &budget;
  }
  UploadSummary summary(&base::SystemClock());
  std::vector<std::string> failed;
  if (base::Error err = sendFiles(&dav, jobs, &to, retries, &summary, &failed))
    return err;
  if (summary.Needed()) report(summary.Text());
  if (!failed.empty() || !stale.empty())
    return base::Error(runFailureText(failed, stale, plan.max_age_text));
  report("Загрузка завершена");
  return base::Error();
}

base::Error Download(const DownloadPlan& plan) {
  Account account = plan.account;
  if (base::Error err = settleAccount(&account)) return err;
  std::string destination = common::ReplacePathSeparator(plan.dest);
  report("Скачиваем файл по URL: " + http::MaskPassword(plan.url));
  report("Сохраняем в папку: " + plan.dest);
  return transfer::DownloadFileByURL(plan.url, destination, account.login,
                                     account.password, logPrefix,
                                     plan.settings);
}

}  // namespace nextcloud
