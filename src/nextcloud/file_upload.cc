#include "nextcloud/file_upload.h"

#include "base/text.h"
#include "http/url.h"
#include "logger/logger.h"
#include "nextcloud/chunked_upload.h"
#include "nextcloud/nextcloud.h"
#include "nextcloud/parallel_chunks.h"
#include "nextcloud/remote_file.h"
#include "nextcloud/unchanged.h"
#include "platform/named_lock.h"
#include "transfer/file_sha1.h"
#include "transfer/upload.h"

namespace nextcloud {

namespace {

// The per-user WebDAV root, and the WebDAV path of the links reported.
const std::string webdavSufix = "dav/files";
const std::string downloadSufix = "webdav";

// The capabilities are an optional question: one short try, its answer
// small.
constexpr std::chrono::seconds kCapabilitiesWait{10};

void report(const std::string& text) { logger::LogOutput(text, logPrefix); }

base::Error fail(const std::string& text) {
  return base::Error::Final(logPrefix, text);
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

// Another run sending to the same place (the nightly task started twice, a
// run by hand beside it) would take over this one's upload folder.
base::Error takeLock(platform::NamedLock* lock, const RemoteUrl& url,
                     const std::string& file) {
  std::string why;
  switch (lock->TryTake(http::NormalForm(url.wire), &why)) {
    case platform::NamedLock::Result::kTaken:
      break;
    case platform::NamedLock::Result::kBusy:
      return fail("Файл " + file +
                  " не отправлен: другой запуск tarvik на этом компьютере уже "
                  "отправляет файл по адресу " +
                  http::MaskPassword(url.shown));
    case platform::NamedLock::Result::kFailed:
      report("Не удалось взять блокировку отправки (" + why +
             "), отправляем без неё");
      break;
  }
  return base::Error();
}

// Creates each "/"-separated level of the folder chain below the user's
// folder with MKCOL, once a run; a level that exists already (405) is fine.
base::Error makeFolders(webdav::Dav* dav, Destination* to) {
  if (to->folder_made) return base::Error();
  report("Родительский URL: " + http::MaskPassword(to->root.shown));
  report("Создаваемый путь: " + to->folderCloud);
  RemoteUrl parent = to->root;
  for (const std::string& folder : base::Split(to->folderCloud, "/")) {
    RemoteUrl level = parent.Child(folder);
    http::Response response;
    base::Error err =
        dav->Mkcol(AsFile(level), {{"OCS-APIRequest", "true"}}, &response);
    if (err && (response.status == 0 || !dav->Refused().empty())) return err;
    if (err) {
      // An answer that broke off is no answer.
      return fail("Ошибка обработки ответа сервера: " + err.Message());
    }
    if (!webdav::IsDone(response.status) && response.status != 405) {
      return fail("Ошибка создания папки " + folder + "\n" +
                  webdav::RefusalText("MKCOL", AsFile(level), response));
    }
    report("Создали папку: " + folder);
    parent = level;
  }
  to->folder_made = true;
  return base::Error();
}

// Whether the server holds |local| unchanged at |url|. The file's SHA1 is
// read only when the server names one for a file of the same size, and is
// kept in |local| for the upload. A server that does not tell (no PROPFIND)
// gets the file.
base::Error unchangedOnServer(webdav::Dav* dav, LocalFile* local,
                              const RemoteUrl& url, bool* same) {
  *same = false;
  RemoteFile remote;
  if (base::Error err = LookAt(dav, url, &remote)) return err;
  const webdav::DavEntry* there = remote.entry ? &*remote.entry : nullptr;
  ServerCopy copy = CompareWithServer(local->size, local->mtime, there);
  if (copy == ServerCopy::kCompareSha1) {
    if (base::Error err =
            transfer::FileSha1(local->path, &dav->stop(), &local->sha1))
      return fail("Ошибка: " + err.Message());
    copy = local->sha1 == OfferedSha1(*there) ? ServerCopy::kSame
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
  if (dav->Propfind(AsFolder(folder), 0, &answer) || answer.status != 207 ||
      answer.entries.empty())
    return base::Error();
  int64_t room = answer.entries[0].quota_available;
  if (room < 0 || room >= local.size) return base::Error();
  return fail(NoRoomText(local.path, local.size, room));
}

// What the server allows a chunked upload, asked once a run. A server that
// does not answer at once, or names nothing, leaves the settings as they
// are.
const ChunkingLimits& chunkingLimits(webdav::Dav* dav, Destination* to) {
  if (to->chunking) return *to->chunking;
  to->chunking = ChunkingLimits();
  RemoteUrl url = RemoteUrl::At(to->server + kCapabilitiesPath);
  http::Response response;
  if (!dav->AskOnce(AsFile(url), {{"OCS-APIRequest", "true"}},
                    kCapabilitiesWait, webdav::kMaxSmallAnswer, &response) &&
      response.status == 200)
    to->chunking = ReadChunkingLimits(response.body);
  return *to->chunking;
}

// How many chunks of a file go at once: the setting, or fewer when the rate
// limit cannot feed that many connections, or the smaller limit that the
// server advertises.
int64_t parallelChunks(const ChunkingLimits& limits, const UploadPlan& plan) {
  const int64_t rate = plan.settings.max_bytes_per_second;
  int64_t parallel = ConnectionsForRate(plan.parallel, rate);
  if (parallel < plan.parallel) {
    report("Части файла отправляются одновременно не больше чем по " +
           std::to_string(parallel) + ": при ограничении скорости " +
           std::to_string(rate) +
           " байт/с каждому соединению нужно не меньше " +
           std::to_string(kLeastConnectionRate) + " байт/с");
  }
  if (limits.max_parallel > 0 && limits.max_parallel < parallel) {
    report("Сервер принимает одновременно не больше " +
           std::to_string(limits.max_parallel) + " частей файла");
    parallel = limits.max_parallel;
  }
  return parallel;
}

// The file's size and time now must be those it had before it was sent:
// otherwise what the server got is a mix of two states.
base::Error checkUnchangedWhileSent(const LocalFile& local) {
  common::FileFacts now = common::ReadFileFacts(local.path);
  if (now.regular && now.size == local.size && now.mtime == local.mtime)
    return base::Error();
  return fail("Ошибка: файл " + local.path + " изменился во время отправки");
}

// Sends |local| whole, with one PUT that keeps its modification time on the
// server and hands over its SHA1 when it is known.
base::Error putWhole(webdav::Dav* dav, const LocalFile& local,
                     const RemoteUrl& url, transfer::Bandwidth* budget) {
  webdav::Headers headers;
  if (local.known)
    headers.emplace_back("X-OC-Mtime", std::to_string(local.mtime));
  if (!local.sha1.empty())
    headers.emplace_back("OC-Checksum", "SHA1:" + local.sha1);
  long status = 0;
  base::Error err = transfer::UploadFileToURL(
      dav, local.path, local.known ? local.size : -1, AsFile(url), logPrefix,
      headers, &status, budget);
  if (err && status == 507) return fail(NoRoomText(local.path, local.size, -1));
  return err;
}

// Sends one file: in chunks when it is larger than the chunk size and the
// server offers chunked upload, else whole; then checks what arrived.
base::Error sendFile(webdav::Dav* dav, LocalFile* local, const RemoteUrl& url,
                     Destination* to, FileRow* row) {
  const UploadPlan& plan = *to->plan;
  const int64_t chunk = plan.chunk_size;
  // A file that goes whole carries its SHA1, so that later nights can tell
  // it unchanged by it; a large file is never read twice for it.
  if (local->known && chunk > 0 && local->size <= chunk &&
      local->sha1.empty()) {
    if (base::Error err =
            transfer::FileSha1(local->path, &dav->stop(), &local->sha1))
      return fail("Ошибка: " + err.Message());
  }
  ChunkedResult chunked;
  chunked.outcome = ChunkedOutcome::kNoChunkingApi;
  if (local->known && chunk > 0 && local->size > chunk) {
    if (base::Error err = checkRoom(dav, *local, to->folder)) return err;
    const ChunkingLimits& limits = chunkingLimits(dav, to);
    ChunkedTarget target{.path = local->path,
                         .size = local->size,
                         .mtime = local->mtime,
                         .destination = url,
                         .uploads = to->uploads,
                         .chunk_size = chunk,
                         .max_chunk = limits.max_size,
                         .sha1 = local->sha1,
                         .parallel = parallelChunks(limits, plan),
                         .budget = to->budget};
    if (base::Error err = UploadInChunks(dav, target, &chunked)) return err;
    row->resumed_bytes = chunked.resumed_bytes;
  }
  if (chunked.outcome == ChunkedOutcome::kNoChunkingApi) {
    if (base::Error err = putWhole(dav, *local, url, to->budget)) return err;
  }
  if (!local->known) return base::Error();
  if (base::Error err = checkUnchangedWhileSent(*local)) return err;
  if (base::Error err = CheckArrival(dav, url, local->size, &row->unchecked))
    return err;
  if (row->unchecked) {
    report("Сервер не отвечает на PROPFIND: файл " + local->path +
           " на сервере не проверен");
  }
  return base::Error();
}

}  // namespace

Destination DestinationOf(const UploadPlan& plan, const std::string& server,
                          const std::string& user_id,
                          const std::string& hostname) {
  Destination to;
  to.plan = &plan;
  to.server = server;
  to.root = RemoteUrl::At(server + "/remote.php/" + webdavSufix).Child(user_id);
  to.uploads = RemoteUrl::At(server + "/remote.php/dav/uploads").Child(user_id);
  to.folderCloud = "KTUL/Sync/" + plan.id + "/" + hostname + "/" + plan.dirname;
  to.folder = to.root;
  for (const std::string& level : base::Split(to.folderCloud, "/"))
    to.folder = to.folder.Child(level);
  return to;
}

base::Error UploadOne(webdav::Dav* dav, const std::string& path,
                      const std::optional<common::FileFacts>& facts,
                      Destination* to, const std::atomic<int64_t>& retries,
                      FileRow* row) {
  const UploadPlan& plan = *to->plan;
  const int64_t retries_before = retries;
  LocalFile local(facts ? *facts : common::ReadFileFacts(path));
  *row = FileRow();
  row->file = local.path;
  row->size = local.size;
  std::string fileName = RemoteFileName(local.path, plan.names, plan.postfix);
  report("Имя файла для файлообменника: " + fileName);
  RemoteUrl URL_file = to->folder.Child(fileName);
  report("Загрузка файла по URL: " + http::MaskPassword(URL_file.shown));

  platform::NamedLock lock;
  if (base::Error err = takeLock(&lock, URL_file, local.path)) return err;
  if (base::Error err = makeFolders(dav, to)) return err;
  bool same = false;
  if (local.known && !plan.force) {
    if (base::Error err = unchangedOnServer(dav, &local, URL_file, &same))
      return err;
  }
  if (same) {
    report("Файл " + local.path +
           " не изменился и уже есть на сервере, пропускаем");
    row->outcome = FileOutcome::kSkipped;
  } else {
    if (base::Error err = sendFile(dav, &local, URL_file, to, row)) return err;
    report("Файл " + local.path + " загружен");
    if (row->resumed_bytes > 0) row->outcome = FileOutcome::kResumed;
  }
  // The link fetches the same file when given to the download, whatever
  // the names hold: the user's folder becomes the WebDAV root.
  std::string uploadedURL = to->server + "/remote.php/" + downloadSufix +
                            URL_file.link.substr(to->root.link.size());
  report("Ссылка на файл: " + http::MaskPassword(uploadedURL));
  row->retries = retries - retries_before;
  return base::Error();
}

}  // namespace nextcloud
