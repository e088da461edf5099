#include "nextcloud/remote_file.h"

#include "base/text.h"
#include "http/http_date.h"
#include "nextcloud/nextcloud.h"
#include "nextcloud/unchanged.h"

namespace nextcloud {

base::Error LookAt(webdav::Dav* dav, const RemoteUrl& url, RemoteFile* file) {
  *file = RemoteFile();
  webdav::PropfindAnswer answer;
  if (base::Error err = dav->Propfind(AsFile(url), 0, &answer))
    return base::Error::Final(logPrefix, "Ошибка: " + err.Message());
  file->status = answer.status;
  file->refusal = answer.refusal;
  if (answer.status != 207 || answer.entries.empty()) return base::Error();
  const webdav::DavEntry& entry = answer.entries[0];
  if (!entry.bad_length.empty()) {
    return base::Error::Final(
        logPrefix, "Сервер сообщил неверный размер файла " + url.shown + ": " +
                       base::Quote(entry.bad_length));
  }
  file->entry = entry;
  return base::Error();
}

base::Error CheckArrival(webdav::Dav* dav, const RemoteUrl& url, int64_t size,
                         bool* unchecked) {
  *unchecked = false;
  RemoteFile file;
  if (base::Error err = LookAt(dav, url, &file)) return err;
  if (file.status == 405 || file.status == 501) {
    *unchecked = true;
    return base::Error();
  }
  if (file.status == 404) {
    return base::Error::Final(
        logPrefix, "Сервер подтвердил загрузку, но файла " + url.shown +
                       " на нём нет (PROPFIND: код ответа 404)");
  }
  if (!file.entry) {
    return base::Error::Final(
        logPrefix, "Не удалось проверить файл на сервере после загрузки:\n" +
                       (file.refusal.empty() ? "PROPFIND без описания файла"
                                             : file.refusal));
  }
  if (file.entry->length < 0 || file.entry->length == size)
    return base::Error();
  return base::Error::Final(
      logPrefix,
      "Размер файла на сервере не совпадает с отправленным: " + url.shown +
          " на сервере " + std::to_string(file.entry->length) +
          " байт, отправлено " + std::to_string(size) + " байт");
}

bool Arrived(const webdav::DavEntry& now, int64_t size, int64_t mtime,
             const std::string& sha1, const RemoteFile& before) {
  if (now.collection || now.length != size) return false;
  std::string stored = OfferedSha1(now);
  if (!stored.empty() && stored == base::ToLower(sha1)) return true;
  int64_t stored_mtime = 0;
  if (!http::ParseHttpDate(now.last_modified, &stored_mtime) ||
      stored_mtime != mtime)
    return false;
  if (before.status == 404) return true;
  return before.entry && !now.etag.empty() && now.etag != before.entry->etag;
}

}  // namespace nextcloud
