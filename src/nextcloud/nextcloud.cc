#include "nextcloud/nextcloud.h"

#include <chrono>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/text.h"
#include "common/common.h"
#include "common/files_and_folders.h"
#include "http/client.h"
#include "logger/logger.h"
#include "nextcloud/backup_age.h"
#include "nextcloud/chunked_upload.h"
#include "nextcloud/remote_names.h"
#include "nextcloud/unchanged.h"
#include "nextcloud/upload_session.h"
#include "nextcloud/upload_summary.h"
#include "platform/platform.h"
#include "transfer/download.h"
#include "transfer/file_part.h"
#include "transfer/propfind.h"
#include "transfer/rate_limit.h"
#include "transfer/upload.h"
#include "vault/get_secrets.h"

namespace nextcloud {

namespace {

// The per-user WebDAV root, and the WebDAV path of the links reported.
const std::string webdavSufix = "dav/files";
const std::string downloadSufix = "webdav";

void Report(const std::string& text) { logger::LogOutput(text, logPrefix); }

// Settles the address, login and password every request needs: the password
// from the settings, or from Vault when the settings ask for it.
base::Error checkConfigs(config::GlobalConf g, config::GlobalConf* out) {
  if (g.Nextcloud.Password.empty()) {
    if (!g.UseVault) {
      return base::Error(
          "Не указан пароль для Nextcloud и не указано использование vault для "
          "получения пароля");
    }
    logger::LogOutput(
        "Указано использование Vault, получаем логин и пароль из него",
        "[Vault]");
    if (g.ConfigFile.empty())
      return base::Error("Не указан путь до файла настроек Vault для работы");
    std::string password;
    base::Error err = vault::GetNextcloudUserPass(g.Vault, g, &password);
    g.Nextcloud.Password = password;
    if (err) return err;
  }
  Report("Адрес файлообменника: " + g.Nextcloud.NextcloudURL);
  Report("Пользователь: " + g.Nextcloud.Login);
  *out = g;
  return base::Error();
}

// Creates each "/"-separated level of |foldersPath| below the collection
// |url| with MKCOL; a level that exists already (405) is fine.
base::Error createFolder(const RemoteUrl& url, const std::string& foldersPath,
                         const std::string& user, const std::string& pass) {
  Report("Родительский URL: " + url.shown);
  Report("Создаваемый путь: " + foldersPath);
  RemoteUrl parent = url;
  for (const std::string& folder : base::Split(foldersPath, "/")) {
    RemoteUrl level = parent.Child(folder);
    http::Request request;
    request.method = "MKCOL";
    request.url = level.wire;
    request.headers = {{"OCS-APIRequest", "true"}};
    request.basic_auth = true;
    request.user = user;
    request.password = pass;
    http::Response response;
    base::Error err = http::Client::Shared().Send(request, &response);
    long status = response.status;
    bool done =
        status == 200 || status == 201 || status == 204 || status == 405;
    if (err && status == 0) return err;
    if (!done) {
      // An answer whose body was cut off is still an answer.
      if (err) {
        return base::Error::Final(
            logPrefix, "Ошибка обработки ответа сервера: " + err.Message());
      }
      return base::Error::Final(logPrefix, "Ошибка создания папки " + folder +
                                               "\nОтвет сервера:\n" +
                                               response.body);
    }
    Report("Создали папку: " + folder);
    parent = level;
  }
  return base::Error();
}

// Size and modification time (seconds since 1970) of a local file; false
// when they cannot be read, and the upload then reports it as it opens the
// file.
bool localFileFacts(const std::string& file, int64_t* size, int64_t* mtime) {
  platform::FileInfo info;
  std::string reason;
  if (!platform::GetFileInfo(platform::PathFromUtf8(file), true, &info,
                             &reason) ||
      info.type != platform::FileType::kFile)
    return false;
  *size = info.size;
  *mtime = info.mod_time;
  return true;
}

// What the server holds after an upload must have the local file's size. A
// server that does not answer PROPFIND with 207 is not checked.
base::Error verifyUpload(const RemoteUrl& url, int64_t size,
                         const std::string& user, const std::string& pass,
                         const transfer::Options& options) {
  http::Request request;
  request.url = url.wire;
  request.basic_auth = true;
  request.user = user;
  request.password = pass;
  request.limits.stall = transfer::kUploadStall;
  transfer::Retries none(0, options.sleeper, logPrefix);
  transfer::PropfindAnswer answer;
  if (transfer::Propfind(transfer::SenderOf(options), request, 0, &none,
                         &answer) ||
      answer.status != 207 || answer.entries.empty() ||
      answer.entries[0].length < 0)
    return base::Error();
  int64_t stored = answer.entries[0].length;
  if (stored == size) return base::Error();
  return base::Error::Final(
      logPrefix, "Размер файла на сервере не совпадает с отправленным: " +
                     url.shown + " на сервере " + std::to_string(stored) +
                     " байт, отправлено " + std::to_string(size) + " байт");
}

// A local file to send, with what is known of it.
struct LocalFile {
  std::string path;
  bool known = false;  // size and time could be read
  int64_t size = -1;
  int64_t mtime = 0;  // seconds since 1970
  std::string sha1;   // empty until it was needed
};

// Asks the server what it holds at |url|. False when that does not tell:
// nothing there, or no answer to go by (a plain WebDAV server that knows no
// PROPFIND, a failure); the file is then sent.
bool remoteFile(const RemoteUrl& url, const config::Nextcloud& nc,
                const transfer::Options& options, transfer::DavEntry* entry) {
  http::Request request;
  request.url = url.wire;
  request.basic_auth = true;
  request.user = nc.Login;
  request.password = nc.Password;
  request.limits.stall = transfer::kUploadStall;
  transfer::Retries retries(options.retries, options.sleeper, logPrefix,
                            options.retry_tally);
  transfer::PropfindAnswer answer;
  if (transfer::Propfind(transfer::SenderOf(options), request, 0, &retries,
                         &answer) ||
      answer.status != 207 || answer.entries.empty())
    return false;
  *entry = answer.entries[0];
  return true;
}

// Whether the server holds |local| unchanged at |url|. The file's SHA1 is
// read only when the server names one for a file of the same size, and is
// kept in |local| for the upload.
base::Error unchangedOnServer(LocalFile* local, const RemoteUrl& url,
                              const config::Nextcloud& nc,
                              const transfer::Options& options, bool* same) {
  *same = false;
  transfer::DavEntry remote;
  bool found = remoteFile(url, nc, options, &remote);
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

// Sends one file: in chunks when it is larger than the chunk size and the
// server offers chunked upload, else whole with one PUT. Both keep the
// file's modification time on the server and hand over its SHA1 when it is
// known already. |resumed| tells how much an earlier run had sent.
base::Error uploadFile(const LocalFile& local, const RemoteUrl& url,
                       const RemoteUrl& uploads, const config::Nextcloud& nc,
                       const transfer::Options& options, int64_t* resumed) {
  *resumed = 0;
  int64_t chunk = nc.Upload.ChunkSize * kMiB;
  ChunkedResult chunked;
  chunked.outcome = ChunkedOutcome::kNoChunkingApi;
  if (local.known && chunk > 0 && local.size > chunk) {
    ChunkedTarget target{
        local.path, local.size,  local.mtime,         url,       uploads,
        nc.Login,   nc.Password, nc.Upload.ChunkSize, local.sha1};
    if (base::Error err = UploadInChunks(target, options, &chunked)) return err;
    *resumed = chunked.resumed_bytes;
  }
  if (chunked.outcome == ChunkedOutcome::kNoChunkingApi) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (local.known)
      headers.emplace_back("X-OC-Mtime", std::to_string(local.mtime));
    if (!local.sha1.empty())
      headers.emplace_back("OC-Checksum", "SHA1:" + local.sha1);
    if (base::Error err = transfer::UploadFileToURL(
            local.path, url.wire, nc.Login, nc.Password, logPrefix, url.shown,
            options, headers))
      return err;
  }
  if (!local.known) return base::Error();
  return verifyUpload(url, local.size, nc.Login, nc.Password, options);
}

// What the upload does with one entry of the file list: send it, or, for
// the newest file of a stale folder, leave it and tell why.
struct Job {
  std::string entry;
  const StaleFolder* stale = nullptr;
};

// The newest file of every folder named in |dirs|, searched before anything
// is sent. With a limit set (|max_age| above zero), a folder whose newest
// file is older than it at |now| (seconds since 1970), or that holds no
// file, is stale: its file is not sent.
base::Error findLatestFiles(const std::vector<std::string>& dirs,
                            const config::NextcloudUpload& settings,
                            std::chrono::seconds max_age, int64_t now,
                            std::vector<Job>* jobs,
                            std::vector<StaleFolder>* stale) {
  std::vector<std::pair<size_t, StaleFolder>> found_stale;
  for (const std::string& dir : dirs) {
    if (base::TrimSpace(dir).empty()) continue;
    std::string folder = common::ReplacePathSeparator(dir);
    Report("Будем искать самый актуальный файл в папке: " + folder);
    std::string latest;
    if (base::Error err = common::GetLatestFile(folder, &latest))
      return base::Error("Ошибка в получении актуального файла: " +
                         err.Message());
    Report("Самый актуальный файл: " + latest);
    jobs->push_back({latest});
    if (max_age.count() == 0) continue;
    StaleFolder old{folder, latest};
    int64_t size = 0, mtime = 0;
    if (latest.empty()) {
      Report("В папке " + folder + " нет ни одного файла");
    } else if (localFileFacts(latest, &size, &mtime) &&
               IsStale(mtime, now, max_age, &old.age)) {
      Report("Файл старше " + base::TrimSpace(settings.MaxAge) + " (возраст " +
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

// The summary's row for a stale folder.
FileRow staleRow(const StaleFolder& stale) {
  FileRow row;
  row.outcome = FileOutcome::kStale;
  row.age = stale.age;
  row.file = stale.newest.empty() ? stale.folder : stale.newest;
  int64_t mtime = 0;
  if (!stale.newest.empty()) localFileFacts(stale.newest, &row.size, &mtime);
  return row;
}

// Where and how the files of one run go.
struct Destination {
  const config::Nextcloud* nc = nullptr;
  std::string hostname;
  RemoteUrl root;     // the login's WebDAV folder
  RemoteUrl uploads;  // the login's folder of chunked upload sessions
  transfer::Options options;
};

// Sends the file |entry| names, or finds it unchanged on the server, and
// fills its row of the summary.
base::Error uploadOne(const std::string& entry, const Destination& to,
                      FileRow* row) {
  const config::Nextcloud& nc = *to.nc;
  int64_t retries_before = *to.options.retry_tally;
  LocalFile local;
  local.path = common::ReplacePathSeparator(entry);
  local.known = localFileFacts(local.path, &local.size, &local.mtime);
  const std::string& file = local.path;
  std::string fileName =
      RemoteFileName(file, nc.Upload.File, nc.Upload.Dir, nc.Upload.Postfix);
  Report("Имя файла для файлообменника: " + fileName);

  std::string folderCloud =
      "KTUL/Sync/" + nc.Upload.Id + "/" + to.hostname + "/" + nc.Upload.Dirname;
  RemoteUrl folderUrl = to.root;
  for (const std::string& level : base::Split(folderCloud, "/"))
    folderUrl = folderUrl.Child(level);
  RemoteUrl URL_file = folderUrl.Child(fileName);
  Report("Загрузка файла по URL: " + URL_file.shown);

  if (base::Error err =
          createFolder(to.root, folderCloud, nc.Login, nc.Password))
    return err;
  *row = FileRow{file, local.size};
  bool same = false;
  if (local.known && !nc.Upload.Force) {
    if (base::Error err =
            unchangedOnServer(&local, URL_file, nc, to.options, &same))
      return err;
  }
  if (same) {
    Report("Файл " + file + " не изменился и уже есть на сервере, пропускаем");
    row->outcome = FileOutcome::kSkipped;
  } else {
    if (base::Error err = uploadFile(local, URL_file, to.uploads, nc,
                                     to.options, &row->resumed_bytes))
      return err;
    Report("Файл " + file + " загружен");
    if (row->resumed_bytes > 0) row->outcome = FileOutcome::kResumed;
  }
  // The link fetches the same file when given to the download, whatever
  // the names hold.
  std::string uploadedURL = base::ReplaceAll(
      URL_file.link, webdavSufix + "/" + LinkSegment(nc.Login), downloadSufix);
  Report("Ссылка на файл: " + uploadedURL);
  row->retries = *to.options.retry_tally - retries_before;
  return base::Error();
}

}  // namespace

base::Error Upload(config::GlobalConf g) {
  base::SystemSleeper sleeper;
  Destination to;
  if (base::Error err = CheckChunkSize(g.Nextcloud.Upload.ChunkSize))
    return err;
  if (base::Error err = transfer::OptionsFromSettings(
          g.Nextcloud.Retries, g.Nextcloud.LimitRate, &to.options))
    return err;
  std::chrono::seconds max_age{0};
  if (base::Error err = ParseMaxAge(g.Nextcloud.Upload.MaxAge, &max_age))
    return err;
  if (!to.options.sleeper) to.options.sleeper = &sleeper;
  int64_t retries = 0;
  to.options.retry_tally = &retries;
  if (base::Error err = checkConfigs(g, &g)) return err;
  const config::Nextcloud& nc = g.Nextcloud;
  to.nc = &nc;
  if (base::Error err = common::GetHostname(&to.hostname)) return err;
  Report("Имя сервера: " + to.hostname);

  to.root = RemoteUrl::At(nc.NextcloudURL + "/remote.php/" + webdavSufix)
                .Child(nc.Login);
  to.uploads = RemoteUrl::At(nc.NextcloudURL + "/remote.php/dav/uploads")
                   .Child(nc.Login);
  std::vector<Job> jobs;
  for (const std::string& entry : base::Split(nc.Upload.File, ","))
    jobs.push_back({entry});
  std::vector<std::string> dirs = base::Split(nc.Upload.Dir, ",");
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  std::vector<StaleFolder> stale;
  if (base::Error err =
          findLatestFiles(dirs, nc.Upload, max_age, now, &jobs, &stale))
    return err;

  UploadSummary summary(&base::SystemClock());
  for (const Job& job : jobs) {
    if (job.stale) {
      summary.Add(staleRow(*job.stale));
      continue;
    }
    if (base::TrimSpace(job.entry).empty()) continue;
    summary.Begin();
    FileRow row;
    if (base::Error err = uploadOne(job.entry, to, &row)) return err;
    summary.End(row);
  }
  if (summary.Needed()) Report(summary.Text());
  if (!stale.empty())
    return base::Error(StaleFoldersText(stale, nc.Upload.MaxAge));
  Report("Загрузка завершена");
  return base::Error();
}

base::Error Download(config::GlobalConf g) {
  transfer::Options options;
  if (base::Error err = transfer::OptionsFromSettings(
          g.Nextcloud.Retries, g.Nextcloud.LimitRate, &options))
    return err;
  if (base::Error err = checkConfigs(g, &g)) return err;
  const config::Nextcloud& nc = g.Nextcloud;
  std::string link = nc.Download.URL;
  std::string destination = common::ReplacePathSeparator(nc.Download.Dest);
  Report("Скачиваем файл по URL: " + link);
  Report("Сохраняем в папку: " + nc.Download.Dest);
  return transfer::DownloadFileByURL(link, destination, nc.Login, nc.Password,
                                     logPrefix, options);
}

}  // namespace nextcloud
