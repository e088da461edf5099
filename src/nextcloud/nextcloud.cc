#include "nextcloud/nextcloud.h"

#include <chrono>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/text.h"
#include "common/files_and_folders.h"
#include "common/host.h"
#include "http/client.h"
#include "http/url.h"
#include "logger/logger.h"
#include "nextcloud/backup_age.h"
#include "nextcloud/capabilities.h"
#include "nextcloud/chunked_upload.h"
#include "nextcloud/parallel_chunks.h"
#include "nextcloud/remote_names.h"
#include "nextcloud/unchanged.h"
#include "nextcloud/upload_session.h"
#include "nextcloud/upload_summary.h"
#include "platform/interrupts.h"
#include "platform/named_lock.h"
#include "platform/platform.h"
#include "transfer/download.h"
#include "transfer/file_part.h"
#include "transfer/upload.h"
#include "vault/get_secrets.h"
#include "webdav/dav.h"
#include "webdav/retries.h"

namespace nextcloud {

namespace {

// The per-user WebDAV root, and the WebDAV path of the links reported.
const std::string webdavSufix = "dav/files";
const std::string downloadSufix = "webdav";

void Report(const std::string& text) { logger::LogOutput(text, logPrefix); }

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
  Report("Адрес файлообменника: " + http::MaskPassword(account->url));
  Report("Пользователь: " + account->login);
  return base::Error();
}

webdav::Url Dav(const RemoteUrl& url) { return {url.wire, url.shown}; }

bool Interrupted() { return platform::InterruptCatcher::Caught(); }

// Creates each "/"-separated level of |foldersPath| below the collection
// |url| with MKCOL; a level that exists already (405) is fine.
base::Error createFolder(webdav::Dav* dav, const RemoteUrl& url,
                         const std::string& foldersPath) {
  Report("Родительский URL: " + http::MaskPassword(url.shown));
  Report("Создаваемый путь: " + foldersPath);
  RemoteUrl parent = url;
  for (const std::string& folder : base::Split(foldersPath, "/")) {
    RemoteUrl level = parent.Child(folder);
    http::Response response;
    base::Error err =
        dav->Mkcol(Dav(level), {{"OCS-APIRequest", "true"}}, &response);
    if (err && response.status == 0) return err;
    if (err) {
      // An answer that broke off is no answer.
      return base::Error::Final(
          logPrefix, "Ошибка обработки ответа сервера: " + err.Message());
    }
    long status = response.status;
    if (!webdav::IsDone(status) && status != 405) {
      return base::Error::Final(logPrefix, "Ошибка создания папки " + folder +
                                               "\nОтвет сервера:\n" +
                                               http::QuoteBody(response.body));
    }
    Report("Создали папку: " + folder);
    parent = level;
  }
  return base::Error();
}

// What the server holds after an upload must have the local file's size. A
// server that does not answer PROPFIND with 207 is not checked; one that
// gives no complete answer, or names a size that is none, fails.
base::Error verifyUpload(webdav::Dav* dav, const RemoteUrl& url, int64_t size) {
  webdav::PropfindAnswer answer;
  if (base::Error err = dav->Propfind(Dav(url), 0, &answer))
    return base::Error::Final(logPrefix, "Ошибка: " + err.Message());
  if (answer.status != 207 || answer.entries.empty()) return base::Error();
  const webdav::DavEntry& stored = answer.entries[0];
  if (!stored.bad_length.empty()) {
    return base::Error::Final(
        logPrefix, "Сервер сообщил неверный размер файла " + url.shown + ": " +
                       base::Quote(stored.bad_length));
  }
  if (stored.length < 0 || stored.length == size) return base::Error();
  return base::Error::Final(
      logPrefix,
      "Размер файла на сервере не совпадает с отправленным: " + url.shown +
          " на сервере " + std::to_string(stored.length) +
          " байт, отправлено " + std::to_string(size) + " байт");
}

// A local file to send, with what is known of it: its size and time as one
// look saw them (known unless they could not be read, and then the upload
// reports why as it opens the file).
struct LocalFile {
  std::string path;
  bool known = false;
  int64_t size = -1;
  int64_t mtime = 0;  // seconds since 1970
  std::string sha1;   // empty until it was needed

  explicit LocalFile(const common::FileFacts& facts)
      : path(facts.path),
        known(facts.regular),
        size(facts.size),
        mtime(facts.mtime) {}
};

// Asks the server what it holds at |url|. False when that does not tell:
// nothing there, or an answer other than 207 (a plain WebDAV server that
// knows no PROPFIND); the file is then sent. No complete answer (an endless
// one among them), or a size that is none, fails.
base::Error remoteFile(webdav::Dav* dav, const RemoteUrl& url, bool* found,
                       webdav::DavEntry* entry) {
  *found = false;
  webdav::PropfindAnswer answer;
  if (base::Error err = dav->Propfind(Dav(url), 0, &answer))
    return base::Error::Final(logPrefix, "Ошибка: " + err.Message());
  if (answer.status != 207 || answer.entries.empty()) return base::Error();
  *entry = answer.entries[0];
  if (!entry->bad_length.empty()) {
    return base::Error::Final(
        logPrefix, "Сервер сообщил неверный размер файла " + url.shown + ": " +
                       base::Quote(entry->bad_length));
  }
  *found = true;
  return base::Error();
}

// Whether the server holds |local| unchanged at |url|. The file's SHA1 is
// read only when the server names one for a file of the same size, and is
// kept in |local| for the upload.
base::Error unchangedOnServer(webdav::Dav* dav, LocalFile* local,
                              const RemoteUrl& url, bool* same) {
  *same = false;
  webdav::DavEntry remote;
  bool found = false;
  if (base::Error err = remoteFile(dav, url, &found, &remote)) return err;
  ServerCopy copy =
      CompareWithServer(local->size, local->mtime, found ? &remote : nullptr);
  if (copy == ServerCopy::kCompareSha1) {
    if (base::Error err = transfer::FileSha1(local->path, &local->sha1))
      return base::Error::Final(logPrefix, "Ошибка: " + err.Message());
    copy = local->sha1 == OfferedSha1(remote) ? ServerCopy::kSame
                                              : ServerCopy::kDiffers;
  }
  *same = copy == ServerCopy::kSame;
  return base::Error();
}

// Fails when the folder of |url| has less room left than |size| bytes,
// where the server tells.
base::Error checkRoom(webdav::Dav* dav, const LocalFile& local,
                      const RemoteUrl& folder) {
  webdav::PropfindAnswer answer;
  if (dav->Propfind({folder.wire + "/", folder.shown + "/"}, 0, &answer) ||
      answer.status != 207 || answer.entries.empty())
    return base::Error();
  int64_t room = answer.entries[0].quota_available;
  if (room < 0 || room >= local.size) return base::Error();
  return base::Error::Final(logPrefix,
                            NoRoomText(local.path, local.size, room));
}

// The file's size and time now must be those it had before it was sent:
// otherwise what the server got is a mix of two states.
base::Error checkUnchangedWhileSent(const LocalFile& local) {
  common::FileFacts now = common::ReadFileFacts(local.path);
  if (now.regular && now.size == local.size && now.mtime == local.mtime)
    return base::Error();
  return base::Error::Final(
      logPrefix, "Ошибка: файл " + local.path + " изменился во время отправки");
}

// Sends one file: in chunks when it is larger than the chunk size and the
// server offers chunked upload, else whole with one PUT. Both keep the
// file's modification time on the server and hand over its SHA1 when it is
// known already. |resumed| tells how much an earlier run had sent.
base::Error uploadFile(webdav::Dav* dav, LocalFile* local, const RemoteUrl& url,
                       const RemoteUrl& uploads, int64_t chunk,
                       int64_t parallel, int64_t* resumed) {
  *resumed = 0;
  // A file that goes whole carries its SHA1, so that later nights can tell
  // it unchanged by it; a large file is never read twice for it.
  if (local->known && chunk > 0 && local->size <= chunk &&
      local->sha1.empty()) {
    if (base::Error err = transfer::FileSha1(local->path, &local->sha1))
      return base::Error::Final(logPrefix, "Ошибка: " + err.Message());
  }
  ChunkedResult chunked;
  chunked.outcome = ChunkedOutcome::kNoChunkingApi;
  if (local->known && chunk > 0 && local->size > chunk) {
    ChunkedTarget target{.path = local->path,
                         .size = local->size,
                         .mtime = local->mtime,
                         .destination = url,
                         .uploads = uploads,
                         .chunk_size = chunk,
                         .sha1 = local->sha1,
                         .parallel = parallel};
    if (base::Error err = UploadInChunks(dav, target, &chunked)) return err;
    *resumed = chunked.resumed_bytes;
  }
  if (chunked.outcome == ChunkedOutcome::kNoChunkingApi) {
    webdav::Headers headers;
    if (local->known)
      headers.emplace_back("X-OC-Mtime", std::to_string(local->mtime));
    if (!local->sha1.empty())
      headers.emplace_back("OC-Checksum", "SHA1:" + local->sha1);
    long status = 0;
    base::Error err = transfer::UploadFileToURL(
        dav, local->path, local->known ? local->size : -1, Dav(url), logPrefix,
        headers, &status);
    if (err && status == 507)
      return base::Error::Final(logPrefix,
                                NoRoomText(local->path, local->size, -1));
    if (err) return err;
  }
  if (!local->known) return base::Error();
  if (base::Error err = checkUnchangedWhileSent(*local)) return err;
  return verifyUpload(dav, url, local->size);
}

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
    Report("Будем искать самый актуальный файл в папке: " + folder);
    common::FileFacts latest;
    if (base::Error err = common::GetLatestFile(folder, &latest))
      return base::Error("Ошибка в получении актуального файла: " +
                         err.Message());
    Report("Самый актуальный файл: " + latest.path);
    jobs->push_back({latest.path, latest});
    if (plan.max_age.count() == 0) continue;
    StaleFolder old{folder, latest.path};
    if (latest.path.empty()) {
      Report("В папке " + folder + " нет ни одного файла");
    } else if (latest.regular &&
               IsStale(latest.mtime, now, plan.max_age, &old.age)) {
      Report("Файл старше " + plan.max_age_text + " (возраст " +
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

// Where and how the files of one run go.
struct Destination {
  const UploadPlan* plan = nullptr;
  const Account* account = nullptr;  // with its password settled
  std::string hostname;
  RemoteUrl root;            // the login's WebDAV folder
  RemoteUrl uploads;         // the login's folder of chunked upload sessions
  std::string folderCloud;   // the folder chain below |root|
  RemoteUrl folder;          // the folder the files go to
  bool folder_made = false;  // the chain was created in this run
  // Chunks of one file sent at once, once settled for the run; 0: not yet.
  int64_t parallel = 0;
};

// How many chunks of a file go at once: the setting, or the smaller limit
// that the server advertises in its capabilities. The server is asked once
// a run, when a file is to go in chunks; one that does not answer, or names
// no limit, leaves the setting.
int64_t parallelChunks(webdav::Dav* dav, Destination* to) {
  if (to->parallel > 0) return to->parallel;
  to->parallel = to->plan->parallel;
  if (to->parallel <= 1) return to->parallel;
  RemoteUrl url = RemoteUrl::At(to->account->url + kCapabilitiesPath);
  http::Response response;
  if (dav->GetSmall(Dav(url), {{"OCS-APIRequest", "true"}}, &response) ||
      response.status != 200)
    return to->parallel;
  int64_t limit = MaxParallelChunks(response.body);
  if (limit > 0 && limit < to->parallel) {
    Report("Сервер принимает одновременно не больше " + std::to_string(limit) +
           " частей файла");
    to->parallel = limit;
  }
  return to->parallel;
}

// The name of the file |path| on the server.
std::string remoteName(const std::string& path, const UploadPlan& plan) {
  return RemoteFileName(path, plan.names, plan.postfix);
}

// Sends the file of |job|, or finds it unchanged on the server, and fills
// its row of the summary.
base::Error uploadOne(webdav::Dav* dav, const Job& job, Destination* to,
                      int64_t* retry_tally, FileRow* row) {
  const UploadPlan& plan = *to->plan;
  int64_t retries_before = *retry_tally;
  LocalFile local(job.facts ? *job.facts : common::ReadFileFacts(job.path));
  const std::string& file = local.path;
  *row = FileRow();
  row->file = file;
  row->size = local.size;
  std::string fileName = remoteName(file, plan);
  Report("Имя файла для файлообменника: " + fileName);
  RemoteUrl URL_file = to->folder.Child(fileName);
  Report("Загрузка файла по URL: " + http::MaskPassword(URL_file.shown));

  // Another run sending to the same place (the nightly task started twice,
  // a run by hand beside it) would take over this one's upload folder.
  platform::NamedLock lock;
  std::string why;
  switch (lock.TryTake(http::NormalForm(URL_file.wire), &why)) {
    case platform::NamedLock::Result::kTaken:
      break;
    case platform::NamedLock::Result::kBusy:
      return base::Error::Final(
          logPrefix, "Файл " + file +
                         " не отправлен: другой запуск tarvik на этом "
                         "компьютере уже отправляет файл по адресу " +
                         http::MaskPassword(URL_file.shown));
    case platform::NamedLock::Result::kFailed:
      Report("Не удалось взять блокировку отправки (" + why +
             "), отправляем без неё");
      break;
  }
  // The folder chain is the same for every file of the run.
  if (!to->folder_made) {
    if (base::Error err = createFolder(dav, to->root, to->folderCloud))
      return err;
    to->folder_made = true;
  }
  bool same = false;
  if (local.known && !plan.force) {
    if (base::Error err = unchangedOnServer(dav, &local, URL_file, &same))
      return err;
  }
  if (same) {
    Report("Файл " + file + " не изменился и уже есть на сервере, пропускаем");
    row->outcome = FileOutcome::kSkipped;
  } else {
    int64_t parallel = 1;
    if (local.known && plan.chunk_size > 0 && local.size > plan.chunk_size) {
      if (base::Error err = checkRoom(dav, local, to->folder)) return err;
      parallel = parallelChunks(dav, to);
    }
    if (base::Error err =
            uploadFile(dav, &local, URL_file, to->uploads, plan.chunk_size,
                       parallel, &row->resumed_bytes))
      return err;
    Report("Файл " + file + " загружен");
    if (row->resumed_bytes > 0) row->outcome = FileOutcome::kResumed;
  }
  // The link fetches the same file when given to the download, whatever
  // the names hold.
  std::string uploadedURL = base::ReplaceAll(
      URL_file.link, webdavSufix + "/" + LinkSegment(to->account->login),
      downloadSufix);
  Report("Ссылка на файл: " + http::MaskPassword(uploadedURL));
  row->retries = *retry_tally - retries_before;
  return base::Error();
}

// Refuses a run in which two files would get the same name on the server:
// one would overwrite the other.
base::Error checkRemoteNames(const std::vector<Job>& jobs,
                             const UploadPlan& plan) {
  std::map<std::string, std::string> first_of;
  for (const Job& job : jobs) {
    if (job.stale || job.path.empty()) continue;
    const std::string& file = job.path;
    std::string name = remoteName(file, plan);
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

}  // namespace

std::string NoRoomText(const std::string& file, int64_t size,
                       int64_t available) {
  return "Недостаточно места на сервере для файла " + file + ": нужно " +
         std::to_string(size) + " байт, " +
         (available >= 0 ? "доступно " + std::to_string(available) + " байт"
                         : "сервер ответил, что места нет (код 507)");
}

base::Error Upload(const UploadPlan& plan) {
  base::SystemSleeper sleeper;
  Account account = plan.account;
  if (base::Error err = settleAccount(&account)) return err;
  Destination to;
  to.plan = &plan;
  to.account = &account;
  if (base::Error err = common::GetHostname(&to.hostname)) return err;
  Report("Имя сервера: " + to.hostname);

  to.root = RemoteUrl::At(account.url + "/remote.php/" + webdavSufix)
                .Child(account.login);
  to.uploads = RemoteUrl::At(account.url + "/remote.php/dav/uploads")
                   .Child(account.login);
  to.folderCloud =
      "KTUL/Sync/" + plan.id + "/" + to.hostname + "/" + plan.dirname;
  to.folder = to.root;
  for (const std::string& level : base::Split(to.folderCloud, "/"))
    to.folder = to.folder.Child(level);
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
  transfer::Options options = plan.options;
  webdav::InterruptibleSleeper pauses(options.sleeper ? options.sleeper
                                                      : &sleeper);
  options.sleeper = &pauses;
  options.interrupted = Interrupted;
  int64_t retries = 0;
  options.retry_tally = &retries;
  webdav::Dav dav(account.login, account.password, options, logPrefix);

  size_t to_send = 0;
  for (const Job& job : jobs)
    if (!job.stale && !job.path.empty()) ++to_send;
  UploadSummary summary(&base::SystemClock());
  std::vector<std::string> failed;
  for (const Job& job : jobs) {
    if (job.stale) {
      summary.Add(staleRow(job));
      continue;
    }
    if (job.path.empty()) continue;
    summary.Begin();
    FileRow row;
    base::Error err = uploadOne(&dav, job, &to, &retries, &row);
    if (err && Interrupted()) return interruptedError();
    // A run of one file ends with its failure, as it always has.
    if (err && to_send == 1) return err;
    if (err) {
      logger::LogOutput("Файл " + row.file + " не отправлен: " + err.Message(),
                        logPrefix);
      row.outcome = FileOutcome::kFailed;
      row.cause = oneLine(err.Message());
      failed.push_back(row.file + ": " + row.cause);
    }
    summary.End(row);
  }
  if (summary.Needed()) Report(summary.Text());
  if (!failed.empty() || !stale.empty())
    return base::Error(runFailureText(failed, stale, plan.max_age_text));
  Report("Загрузка завершена");
  return base::Error();
}

base::Error Download(const DownloadPlan& plan) {
  Account account = plan.account;
  if (base::Error err = settleAccount(&account)) return err;
  std::string destination = common::ReplacePathSeparator(plan.dest);
  Report("Скачиваем файл по URL: " + http::MaskPassword(plan.url));
  Report("Сохраняем в папку: " + plan.dest);
  return transfer::DownloadFileByURL(plan.url, destination, account.login,
                                     account.password, logPrefix, plan.options);
}

}  // namespace nextcloud
