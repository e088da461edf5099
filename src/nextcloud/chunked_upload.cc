#include "nextcloud/chunked_upload.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "base/text.h"
#include "http/retry.h"
#include "http/url.h"
#include "logger/logger.h"
#include "nextcloud/assembly.h"
#include "nextcloud/chunk_journal.h"
#include "nextcloud/nextcloud.h"
#include "nextcloud/parallel_chunks.h"
#include "nextcloud/upload_session.h"
#include "platform/platform.h"
#include "transfer/file_part.h"
#include "transfer/file_sha1.h"
#include "transfer/upload.h"
#include "transfer/upload_progress.h"

namespace fs = std::filesystem;

namespace nextcloud {

namespace {

void report(const std::string& text) { logger::LogOutput(text, logPrefix); }

base::Error fail(const std::string& text) {
  return base::Error::Final(logPrefix, text);
}

// The absolute path that stands for the local file in the session's name,
// whatever folder the tool runs from.
std::string absolutePath(const std::string& path) {
  std::error_code ec;
  fs::path local = platform::PathFromUtf8(path);
  fs::path full = fs::weakly_canonical(fs::absolute(local, ec), ec);
  if (ec) full = fs::absolute(local, ec);
  return platform::PathToUtf8(full);
}

std::string mib(int64_t bytes) { return std::to_string(bytes / kMiB); }

// The name of an upload folder, the last segment of its URL.
std::string folderName(const RemoteUrl& url) {
  return url.wire.substr(url.wire.rfind('/') + 1);
}

class ChunkedUpload : private ChunkEvents {
 public:
  ChunkedUpload(webdav::Dav* dav, const ChunkedTarget& target,
                base::Clock* clock)
      : dav_(dav), t_(target), clock_(clock) {}

  base::Error Run(ChunkedResult* result);

 private:
  base::Error planChunks();
  base::Error openSession(Leftovers* left, bool* no_api, long* status);
  base::Error sendAll(const Leftovers& left);
  base::Error findSession(bool* found);
  base::Error listChunks(Leftovers* left, long* status = nullptr);
  base::Error createSession(bool* created, bool* exists, long* status);
  base::Error settleSession(Leftovers* left, bool* no_api, long* status);
  base::Error deleteFolder(const RemoteUrl& folder);
  void reportStart(const Leftovers& left) const;
  void reportChunkSize() const;
  base::Error sendChunks(const std::set<int>& kept);
  base::Error sendMissing(const std::set<int>& keep, bool* session_lost);
  base::Error sendInParallel(const std::vector<int>& missing,
                             bool* session_lost);
  base::Error sendChunk(int n, bool* session_lost);
  base::Error chunkFailure(int n, const base::Error& err, long status,
                           bool* session_lost);
  webdav::Headers chunkHeaders() const;
  void Acknowledged(int n, const std::string& sha1) override;
  void Announced(const std::string& line) override;
  void Moving(int64_t in_flight) override;
  base::Error hashKeptChunk(int n);
  void openJournal();
  void startJournal();
  void record(int n, const std::string& sha1);
  void journalLost(const std::string& why);
  base::Error confirmKept(Leftovers* left);
  SessionFacts facts() const;
  // The whole file's SHA-1 while it is read, when the caller has none.
  transfer::RunningSha1* wholeHash() {
    return t_.sha1.empty() ? &hash_ : nullptr;
  }
  std::string chunkText(int n) const {
    return "Часть " + std::to_string(n) + " из " + std::to_string(plan_.count) +
           " файла " + t_.path + ": ";
  }

  webdav::Dav* dav_;
  const ChunkedTarget& t_;
  base::Clock* clock_;
  ChunkPlan plan_;
  RemoteUrl session_;
  std::ifstream file_;
  std::unique_ptr<transfer::UploadProgress> progress_;
  // The chunks the server acknowledged; null when it cannot be kept, and
  // no chunk on the server can then be reused.
  std::unique_ptr<ChunkJournal> journal_;
  transfer::RunningSha1 hash_;
  // Bytes of the chunks the server holds, while chunks go at once.
  int64_t acknowledged_ = 0;
  // The chunk size is the one an earlier run began the upload with.
  bool resized_ = false;
};

base::Error ChunkedUpload::Run(ChunkedResult* result) {
  *result = ChunkedResult();
  file_.open(platform::PathFromUtf8(t_.path), std::ios::binary);
  if (!file_) {
    return fail("Ошибка открытия файла: " +
                base::OsErrorText("open", t_.path, std::strerror(errno)));
  }
  if (base::Error err = planChunks()) return err;
  Leftovers left;
  bool no_api = false;
  long status = 0;
  if (base::Error err = openSession(&left, &no_api, &status)) return err;
  if (no_api) {
    report("Сервер не поддерживает загрузку частями (код ответа " +
           std::to_string(status) +
           " на создание папки загрузки), отправляем файл одним запросом");
    result->outcome = ChunkedOutcome::kNoChunkingApi;
    return base::Error();
  }
  reportStart(left);
  result->resumed_bytes = left.kept_bytes;
  if (base::Error err = sendAll(left)) return err;
  if (journal_) (void)journal_->Remove();
  return base::Error();
}

// The upload folder to send to: the one an earlier run left, with the
// chunks the journal confirms, or a new one. |*no_api| when the server has
// no chunked upload (|*status| said so).
base::Error ChunkedUpload::openSession(Leftovers* left, bool* no_api,
                                       long* status) {
  bool found = false;
  if (base::Error err = findSession(&found)) return err;
  openJournal();
  if (found) {
    if (base::Error err = listChunks(left)) return err;
    if (!left->usable) {
      report("Незавершённая загрузка на сервере не подходит, начинаем заново");
      if (base::Error err = deleteFolder(session_)) return err;
      found = false;
    }
  }
  if (found) return confirmKept(left);
  return settleSession(left, no_api, status);
}

// Sends the chunks the server does not hold and has it assemble the file.
base::Error ChunkedUpload::sendAll(const Leftovers& left) {
  progress_ = std::make_unique<transfer::UploadProgress>(
      t_.size, &transfer::StandardErrorOutput(), clock_);
  progress_->Restart(left.kept_bytes);
  if (base::Error err =
          sendChunks(std::set<int>(left.keep.begin(), left.keep.end()))) {
    progress_->Break();
    return err;
  }
  progress_->Finish();
  AssemblyJob job{.path = t_.path,
                  .size = t_.size,
                  .mtime = t_.mtime,
                  .sha1 = t_.sha1.empty() ? hash_.HexDigest() : t_.sha1,
                  .session = session_,
                  .destination = t_.destination};
  return Assemble(
      dav_, job, [&] { (void)deleteFolder(session_); }, clock_);
}

SessionFacts ChunkedUpload::facts() const {
  return SessionFacts{.local_path = absolutePath(t_.path),
                      .size = t_.size,
                      .mtime = t_.mtime,
                      .destination = t_.destination.wire,
                      .chunk_size = plan_.chunk_size};
}

// The chunks of the file, at most as large as the server takes them.
base::Error ChunkedUpload::planChunks() {
  if (base::Error err = PlanChunks(
          t_.size, CappedChunkSize(t_.chunk_size, t_.max_chunk), &plan_))
    return fail("Ошибка: " + err.Message());
  session_ = t_.uploads.Child(SessionName(facts()));
  return base::Error();
}

// Why the chunks are not of the size the settings ask for, where they are
// not: the server's largest chunk, the limit of chunks to a file, or the
// size an interrupted upload began with.
void ChunkedUpload::reportChunkSize() const {
  const std::string size = mib(plan_.chunk_size) + " МиБ";
  if (resized_) {
    report("Размер части " + size + ", как в начатой ранее загрузке");
    return;
  }
  const int64_t wanted = CappedChunkSize(t_.chunk_size, t_.max_chunk);
  const std::string too_many =
      "сервер принимает не больше " + std::to_string(kMaxChunks) + " частей";
  if (wanted < t_.chunk_size) {
    std::string line = "Сервер принимает части не больше " + mib(t_.max_chunk) +
                       " МиБ: размер части " + mib(wanted) + " МиБ вместо " +
                       mib(t_.chunk_size);
    if (plan_.chunk_size > wanted)
      line += ", но " + too_many + ": размер части " + size;
    report(line);
  } else if (plan_.chunk_size != t_.chunk_size) {
    report("Размер части увеличен до " + size + ": " + too_many);
  }
}

// The journal of this session, and the journals of other sessions of the
// same destination gone. Without one the upload still goes, whole.
void ChunkedUpload::openJournal() {
  std::string folder, why;
  if (!platform::UserStateFolder(&folder, &why)) {
    journalLost(why);
    return;
  }
  journal_ = std::make_unique<ChunkJournal>(folder, folderName(session_));
  if (base::Error err = journal_->Open()) {
    journalLost(err.Message());
    return;
  }
  (void)journal_->RemoveOthers(SessionPrefix(facts()));
}

void ChunkedUpload::journalLost(const std::string& why) {
  report("Журнал отправленных частей недоступен (" + why +
         "): прерванную загрузку нельзя будет продолжить");
  journal_.reset();
}

// A new upload folder: what the journal held belongs to chunks that are
// gone.
void ChunkedUpload::startJournal() {
  if (!journal_) return;
  base::Error err = journal_->Remove();
  if (!err) err = journal_->Open();
  if (err) journalLost(err.Message());
}

// Chunk |n| is acknowledged: its record goes to the journal.
void ChunkedUpload::record(int n, const std::string& sha1) {
  if (!journal_) return;
  ChunkRecord entry{plan_.Offset(n), plan_.Length(n), sha1};
  if (base::Error err = journal_->Append(n, entry)) {
    report("Журнал отправленных частей не записан (" + err.Message() +
           "): прерванную загрузку нельзя будет продолжить");
    journal_.reset();
  }
}

// Keeps of the chunks on the server only those that the journal shows were
// sent from the bytes the file holds now: a file rewritten in place may
// keep its size and time. The others are sent again. The kept chunks at the
// start of the file feed the file's SHA-1 as they are read.
base::Error ChunkedUpload::confirmKept(Leftovers* left) {
  std::vector<int> confirmed;
  int64_t bytes = 0;
  for (int n : left->keep) {
    if (!journal_) break;
    ChunkRecord local{plan_.Offset(n), plan_.Length(n), ""};
    base::Error err =
        transfer::RangeSha1(t_.path, local.offset, local.length, &dav_->stop(),
                            &local.sha1, wholeHash());
    if (err && dav_->stop().Stopped()) return fail("Ошибка: " + err.Message());
    if (err || !journal_->Confirms(n, local)) continue;
    confirmed.push_back(n);
    bytes += local.length;
  }
  size_t dropped = left->keep.size() - confirmed.size();
  if (dropped > 0) {
    report(
        "Части на сервере, не подтверждённые журналом отправки или не "
        "совпадающие с файлом, отправим заново: " +
        std::to_string(dropped));
  }
  left->keep = confirmed;
  left->kept_bytes = bytes;
  return base::Error();
}

// A new upload folder, or the one the server says exists already (an
// earlier run's, which the listing did not show). A server that takes none,
// or that says one exists but cannot list it (a plain WebDAV server refusing
// MKCOL where it has no folders), has no chunked upload.
base::Error ChunkedUpload::settleSession(Leftovers* left, bool* no_api,
                                         long* status) {
  bool created = false, exists = false;
  if (base::Error err = createSession(&created, &exists, status)) return err;
  *no_api = !created && !exists;
  if (!exists) return base::Error();
  long listed = 0;
  if (base::Error err = listChunks(left, &listed)) return err;
  if (listed != 207) {
    *no_api = true;
    return base::Error();
  }
  if (left->usable) return confirmKept(left);
  report("Незавершённая загрузка на сервере не подходит, начинаем заново");
  *left = Leftovers();
  if (base::Error err = deleteFolder(session_)) return err;
  if (base::Error err = createSession(&created, &exists, status)) return err;
  *no_api = !created;
  return base::Error();
}

void ChunkedUpload::reportStart(const Leftovers& left) const {
  report("Используем файл: " + t_.path);
  report("Загрузка по URL: " + http::MaskPassword(t_.destination.shown));
  reportChunkSize();
  report("Загружаем частями по " + mib(plan_.chunk_size) +
         " МиБ, частей: " + std::to_string(plan_.count));
  if (t_.parallel > 1) {
    report(
        "Одновременно отправляем частей: до " +
        std::to_string(std::min<int64_t>(t_.parallel, int64_t{plan_.count})));
  }
  if (!left.keep.empty()) {
    report("Продолжаем прерванную загрузку: на сервере уже есть " +
           std::to_string(left.keep.size()) + " из " +
           std::to_string(plan_.count) + " частей, " +
           std::to_string(left.kept_bytes) + " из " + std::to_string(t_.size) +
           " байт");
  }
}

// Sends every chunk but the |kept| ones. When the server loses the upload
// folder meanwhile (it expires, or is cleaned up), a fresh one is started
// once, and every chunk goes again.
base::Error ChunkedUpload::sendChunks(const std::set<int>& kept) {
  std::set<int> keep = kept;
  for (bool restarted = false;;) {
    bool lost = false;
    if (base::Error err = sendMissing(keep, &lost)) return err;
    if (!lost) return base::Error();
    if (restarted) return fail("Сервер снова потерял папку загрузки");
    restarted = true;
    progress_->Break();
    report(
        "Папка загрузки пропала с сервера, начинаем загрузку частями заново");
    // What is left of it (a folder whose record the server lost) would be
    // found again in place of a new one.
    if (base::Error err = deleteFolder(session_)) return err;
    bool created = false, exists = false;
    long status = 0;
    if (base::Error err = createSession(&created, &exists, &status)) return err;
    if (!created && !exists) {
      return fail("Не удалось создать папку загрузки заново (код ответа " +
                  std::to_string(status) + ")");
    }
    if (exists) startJournal();
    keep.clear();
    progress_->Restart(0);
  }
}

// Sends the chunks not in |keep|: side by side when the settings allow more
// than one at a time and more than one is missing, else one after another.
base::Error ChunkedUpload::sendMissing(const std::set<int>& keep,
                                       bool* session_lost) {
  std::vector<int> missing;
  for (int n = 1; n <= plan_.count; ++n)
    if (!keep.count(n)) missing.push_back(n);
  if (t_.parallel > 1 && missing.size() > 1)
    return sendInParallel(missing, session_lost);
  for (int n = 1; n <= plan_.count && !*session_lost; ++n) {
    base::Error err =
        keep.count(n) ? hashKeptChunk(n) : sendChunk(n, session_lost);
    if (err) return err;
  }
  return base::Error();
}

// The chunks go over several connections, and the rest of the file is read
// beside them for its SHA-1; only this thread writes the line, the log and
// the journal, as the connections report to it.
base::Error ChunkedUpload::sendInParallel(const std::vector<int>& missing,
                                          bool* session_lost) {
  ChunkJob job{t_.path, t_.size, plan_, session_, chunkHeaders(), t_.budget};
  acknowledged_ = progress_->Progress();
  progress_->Start();
  ParallelResult sent =
      SendChunksInParallel(*dav_, job, missing, t_.parallel, wholeHash(), this);
  progress_->Restart(acknowledged_);
  if (sent.failed != 0) {
    progress_->Break();
    return chunkFailure(sent.failed, sent.failure.err, sent.failure.status,
                        session_lost);
  }
  if (sent.sha1_err) return fail("Ошибка: " + sent.sha1_err.Message());
  return base::Error();
}

void ChunkedUpload::Acknowledged(int n, const std::string& sha1) {
  acknowledged_ += plan_.Length(n);
  record(n, sha1);
}

// A retry or a wait on one of the connections: its line stands on its own,
// as with one connection. The connection counted it.
void ChunkedUpload::Announced(const std::string& line) {
  progress_->Break();
  report(line);
}

void ChunkedUpload::Moving(int64_t in_flight) {
  progress_->Show(acknowledged_ + in_flight);
}

// Lists the upload folders of the user: ours, when an earlier run left it,
// is continued, with the chunk size it began with; others of the same
// destination (an older state of the file, last night's backup) are
// deleted. A server that has no upload folders has none to continue; one
// that gives no usable answer fails the file, which is never then sent
// another way.
base::Error ChunkedUpload::findSession(bool* found) {
  *found = false;
  webdav::PropfindAnswer answer;
  if (base::Error err = dav_->Propfind(AsFolder(t_.uploads), 1, &answer))
    return fail("Ошибка: " + err.Message());
  if (answer.status >= 500)
    return fail("Не удалось получить список загрузок на сервере:\n" +
                answer.refusal);
  if (answer.status != 207) return base::Error();
  const std::string prefix = SessionPrefix(facts());
  std::vector<std::string> names;
  for (const webdav::DavEntry& entry : answer.entries)
    if (entry.Name().starts_with(prefix)) names.push_back(entry.Name());
  std::string resumed;
  if (std::find(names.begin(), names.end(), folderName(session_)) !=
      names.end())
    resumed = folderName(session_);
  for (const std::string& name : names) {
    if (!resumed.empty()) break;
    if (int64_t began_with = SessionChunkSize(facts(), name)) {
      if (base::Error err = PlanChunks(t_.size, began_with, &plan_))
        return fail("Ошибка: " + err.Message());
      resumed = name;
      session_ = t_.uploads.Child(name);
      resized_ = true;
    }
  }
  *found = !resumed.empty();
  for (const std::string& name : names) {
    if (name == resumed) continue;
    report("Удаляем незавершённую загрузку прежней версии файла: " + name);
    if (base::Error err = deleteFolder(t_.uploads.Child(name))) return err;
  }
  return base::Error();
}

base::Error ChunkedUpload::listChunks(Leftovers* left, long* status) {
  webdav::PropfindAnswer answer;
  if (base::Error err = dav_->Propfind(AsFolder(session_), 1, &answer))
    return fail("Ошибка: " + err.Message());
  if (status) *status = answer.status;
  if (answer.status != 207) {
    left->usable = false;
    return base::Error();
  }
  const std::string ours = folderName(session_);
  std::map<std::string, int64_t> found;
  for (const webdav::DavEntry& entry : answer.entries) {
    if (entry.collection && entry.Name() == ours) continue;  // the folder
    found[entry.Name()] = entry.length;
  }
  *left = SortLeftovers(plan_, found);
  return base::Error();
}

// MKCOL of the upload folder: 201 makes it; 405 says it is there already
// (an earlier run made it); anything else but a failure means the server
// has no chunked upload.
base::Error ChunkedUpload::createSession(bool* created, bool* exists,
                                         long* status) {
  *created = *exists = false;
  http::Response response;
  if (base::Error err =
          dav_->Mkcol(AsFile(session_), {{"Destination", t_.destination.wire}},
                      &response)) {
    if (response.status == 0 || !dav_->Refused().empty())
      return fail("Ошибка: " + err.Message());
    return fail("Ошибка обработки ответа сервера: " + err.Message());
  }
  *status = response.status;
  if (response.status == 201) {
    *created = true;
    startJournal();
    return base::Error();
  }
  if (response.status == 405) {
    *exists = true;
    return base::Error();
  }
  // A server that stays busy is no reason to send the file another way.
  if (http::IsTransientStatus(response.status)) {
    return fail("Ошибка создания папки " + folderName(session_) + "\n" +
                webdav::RefusalText("MKCOL", AsFile(session_), response));
  }
  return base::Error();
}

base::Error ChunkedUpload::deleteFolder(const RemoteUrl& folder) {
  http::Response response;
  if (base::Error err = dav_->Delete(AsFolder(folder), &response))
    return fail("Ошибка: " + err.Message());
  if (webdav::IsDone(response.status) || response.status == 404)
    return base::Error();
  return fail("Ошибка удаления папки загрузки " + folder.shown + "\n" +
              webdav::RefusalText("DELETE", AsFolder(folder), response));
}

webdav::Headers ChunkedUpload::chunkHeaders() const {
  return {{"Destination", t_.destination.wire},
          {"OC-Total-Length", std::to_string(t_.size)}};
}

base::Error ChunkedUpload::sendChunk(int n, bool* session_lost) {
  transfer::RunningSha1 part;
  transfer::FilePart body(&file_, t_.path, t_.size, plan_.Offset(n),
                          plan_.Length(n), progress_.get(), wholeHash(), &part,
                          t_.budget);
  RemoteUrl chunk = session_.Child(ChunkName(n));
  long status = 0;
  base::Error err = transfer::SendBody(
      dav_, AsFile(chunk), &body, chunkHeaders(), progress_.get(), &status);
  if (err) return chunkFailure(n, err, status, session_lost);
  record(n, part.HexDigest());
  return base::Error();
}

// What the failure |err| of chunk |n| means for the upload: an upload folder
// the server lost (it expired, or was cleaned up: 404 and 409, or 412 where
// the server keeps its record of the upload apart), no room, or the end of
// it.
base::Error ChunkedUpload::chunkFailure(int n, const base::Error& err,
                                        long status, bool* session_lost) {
  if (status == 404 || status == 409 || status == 412) {
    *session_lost = true;
    return base::Error();
  }
  if (status == 507) return fail(NoRoomText(t_.path, t_.size, -1));
  return fail(chunkText(n) + err.Message());
}

// A chunk that an earlier run sent is not sent again, but the file's SHA-1
// still needs its bytes.
base::Error ChunkedUpload::hashKeptChunk(int n) {
  if (!wholeHash()) return base::Error();
  int64_t end = plan_.Offset(n) + plan_.Length(n);
  if (base::Error err = hash_.FeedFrom(&file_, t_.path, end, &dav_->stop()))
    return fail("Ошибка: " + err.Message());
  return base::Error();
}

}  // namespace

int64_t CappedChunkSize(int64_t wanted, int64_t max_chunk) {
  if (max_chunk <= 0 || max_chunk >= wanted) return wanted;
  return std::max(max_chunk / kMiB, kMinChunkMiB) * kMiB;
}

base::Error UploadInChunks(webdav::Dav* dav, const ChunkedTarget& target,
                           ChunkedResult* result, base::Clock* clock) {
  ChunkedUpload upload(dav, target, clock);
  return upload.Run(result);
}

}  // namespace nextcloud
