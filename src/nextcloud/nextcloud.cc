#include "nextcloud/nextcloud.h"

#include <vector>

#include "base/clock.h"
#include "base/text.h"
#include "common/common.h"
#include "common/files_and_folders.h"
#include "http/client.h"
#include "logger/logger.h"
#include "nextcloud/chunked_upload.h"
#include "nextcloud/remote_names.h"
#include "nextcloud/upload_session.h"
#include "platform/platform.h"
#include "transfer/download.h"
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

// Sends one file: in chunks when it is larger than the chunk size and the
// server offers chunked upload, else whole with one PUT.
base::Error uploadFile(const std::string& file, const RemoteUrl& url,
                       const RemoteUrl& uploads, const config::Nextcloud& nc,
                       const transfer::Options& options) {
  int64_t size = -1, mtime = 0;
  bool known = localFileFacts(file, &size, &mtime);
  int64_t chunk = nc.Upload.ChunkSize * kMiB;
  ChunkedOutcome outcome = ChunkedOutcome::kNoChunkingApi;
  if (known && chunk > 0 && size > chunk) {
    ChunkedTarget target{file,    size,     mtime,       url,
                         uploads, nc.Login, nc.Password, nc.Upload.ChunkSize,
                         ""};
    if (base::Error err = UploadInChunks(target, options, &outcome)) return err;
  }
  if (outcome == ChunkedOutcome::kNoChunkingApi) {
    if (base::Error err =
            transfer::UploadFileToURL(file, url.wire, nc.Login, nc.Password,
                                      logPrefix, url.shown, options))
      return err;
  }
  if (!known) return base::Error();
  return verifyUpload(url, size, nc.Login, nc.Password, options);
}

// The newest file of every folder named in |dirs|, searched before anything
// is sent.
base::Error findLatestFiles(const std::vector<std::string>& dirs,
                            std::vector<std::string>* files) {
  for (const std::string& dir : dirs) {
    if (base::TrimSpace(dir).empty()) continue;
    std::string folder = common::ReplacePathSeparator(dir);
    Report("Будем искать самый актуальный файл в папке: " + folder);
    std::string latest;
    if (base::Error err = common::GetLatestFile(folder, &latest))
      return base::Error("Ошибка в получении актуального файла: " +
                         err.Message());
    Report("Самый актуальный файл: " + latest);
    files->push_back(latest);
  }
  return base::Error();
}

}  // namespace

base::Error Upload(config::GlobalConf g) {
  base::SystemSleeper sleeper;
  transfer::Options options;
  if (base::Error err = CheckChunkSize(g.Nextcloud.Upload.ChunkSize))
    return err;
  if (base::Error err = transfer::OptionsFromSettings(
          g.Nextcloud.Retries, g.Nextcloud.LimitRate, &options))
    return err;
  if (!options.sleeper) options.sleeper = &sleeper;
  if (base::Error err = checkConfigs(g, &g)) return err;
  const config::Nextcloud& nc = g.Nextcloud;
  std::string hostname;
  if (base::Error err = common::GetHostname(&hostname)) return err;
  Report("Имя сервера: " + hostname);

  RemoteUrl rootCloudFolder =
      RemoteUrl::At(nc.NextcloudURL + "/remote.php/" + webdavSufix)
          .Child(nc.Login);
  RemoteUrl uploads = RemoteUrl::At(nc.NextcloudURL + "/remote.php/dav/uploads")
                          .Child(nc.Login);
  std::vector<std::string> files = base::Split(nc.Upload.File, ",");
  std::vector<std::string> dirs = base::Split(nc.Upload.Dir, ",");
  if (base::Error err = findLatestFiles(dirs, &files)) return err;

  for (const std::string& entry : files) {
    if (base::TrimSpace(entry).empty()) continue;
    std::string file = common::ReplacePathSeparator(entry);
    std::string fileName =
        RemoteFileName(file, nc.Upload.File, nc.Upload.Dir, nc.Upload.Postfix);
    Report("Имя файла для файлообменника: " + fileName);

    std::string folderCloud =
        "KTUL/Sync/" + nc.Upload.Id + "/" + hostname + "/" + nc.Upload.Dirname;
    RemoteUrl folderUrl = rootCloudFolder;
    for (const std::string& level : base::Split(folderCloud, "/"))
      folderUrl = folderUrl.Child(level);
    RemoteUrl URL_file = folderUrl.Child(fileName);
    Report("Загрузка файла по URL: " + URL_file.shown);

    if (base::Error err =
            createFolder(rootCloudFolder, folderCloud, nc.Login, nc.Password))
      return err;
    if (base::Error err = uploadFile(file, URL_file, uploads, nc, options))
      return err;
    Report("Файл " + file + " загружен");
    // The link fetches the same file when given to the download, whatever
    // the names hold.
    std::string uploadedURL = base::ReplaceAll(
        URL_file.link, webdavSufix + "/" + LinkSegment(nc.Login),
        downloadSufix);
    Report("Ссылка на файл: " + uploadedURL);
  }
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
