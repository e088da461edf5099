#include "nextcloud/chunked_upload.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "base/text.h"
#include "http/retry.h"
#include "http/url.h"
#include "logger/logger.h"
#include "nextcloud/chunk_journal.h"
#include "nextcloud/nextcloud.h"
#include "nextcloud/parallel_chunks.h"
#include "nextcloud/unchanged.h"
#include "nextcloud/upload_session.h"
#include "platform/platform.h"
#include "transfer/file_part.h"
#include "transfer/range_sha1.h"
#include "transfer/upload.h"
#include "transfer/upload_progress.h"

namespace fs = std::filesystem;

namespace nextcloud {

namespace {

void Report(const std::string& text) { logger::LogOutput(text, logPrefix); }

base::Error Fail(const std::string& text) {
  return base::Error::Final(logPrefix, text);
}

webdav::Url Dav(const RemoteUrl& url) { return {url.wire, url.shown}; }
webdav::Url DavFolder(const RemoteUrl& url) {
  return {url.wire + "/", url.shown + "/"};
}

// A failed MOVE after which the server may still be assembling the file:
// the answer was lost on the way, or a gateway gave up waiting for it.
bool MayStillAssemble(long status, const http::Failure& failure, bool cut) {
  if (failure.kind == http::FailureKind::kCut ||
      failure.kind == http::FailureKind::kStalled ||
      failure.kind == http::FailureKind::kAnswerTimeout)
    return true;
  if (failure.kind != http::FailureKind::kNone) return false;
  // After a MOVE that was cut, "no such upload" may well mean that the
  // first one did its work.
  return status == 502 || status == 503 || status == 504 ||
         (status == 404 && cut);
}

// The absolute path that stands for the local file in the session's name,
// whatever folder the tool runs from.
std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  fs::path local = platform::PathFromUtf8(path);
  fs::path full = fs::weakly_canonical(fs::absolute(local, ec), ec);
  if (ec) full = fs::absolute(local, ec);
  return platform::PathToUtf8(full);
}

class ChunkedUpload : private ChunkEvents {
 public:
  ChunkedUpload(webdav::Dav* dav, const ChunkedTarget& target,
                base::Clock* clock)
      : dav_(dav), t_(target), clock_(clock) {}

  base::Error Run(ChunkedResult* result);

 private:
  base::Error FindSession(bool* found);
  base::Error ListChunks(Leftovers* left);
  base::Error CreateSession(bool* created, long* status);
  base::Error DeleteFolder(const RemoteUrl& folder);
  base::Error SendChunks(const std::set<int>& kept);
  base::Error SendMissing(const std::set<int>& keep, bool* session_lost);
  base::Error SendInParallel(const std::vector<int>& missing,
                             bool* session_lost);
  base::Error SendChunk(int n, bool* session_lost);
  base::Error ChunkFailure(int n, const base::Error& err, long status,
                           bool* session_lost);
  webdav::Headers ChunkHeaders() const;
  void Acknowledged(int n, const std::string& sha1) override;
  void Retrying(const std::string& line) override;
  void Moving(int64_t in_flight) override;
  base::Error HashKeptChunk(int n);
  void OpenJournal(const std::string& prefix);
  void StartJournal();
  void Record(int n, const std::string& sha1);
  void ConfirmKept(Leftovers* left);
  base::Error Assemble();
  http::Try MoveOnce(bool* cut_before);
  Assembly LookAtAssembly();
  std::string ChunkText(int n) const {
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
  // The SHA-1 of the file read beside chunks sent at once, else empty.
  std::string whole_sha1_;
  // Bytes of the chunks the server holds, while chunks go at once.
  int64_t acknowledged_ = 0;
  std::string sha1_;
};

base::Error ChunkedUpload::Run(ChunkedResult* result) {
  *result = ChunkedResult();
  file_.open(platform::PathFromUtf8(t_.path), std::ios::binary);
  if (!file_) {
    return Fail("Ошибка открытия файла: " +
                base::OsErrorText("open", t_.path, std::strerror(errno)));
  }
  if (base::Error err = PlanChunks(t_.size, t_.chunk_size, &plan_))
    return Fail("Ошибка: " + err.Message());
  SessionFacts facts{.local_path = AbsolutePath(t_.path),
                     .size = t_.size,
                     .mtime = t_.mtime,
                     .destination = t_.destination.wire,
                     .chunk_size = plan_.chunk_size};
  session_ = t_.uploads.Child(SessionName(facts));
  OpenJournal(SessionPrefix(facts));

  bool found = false;
  if (base::Error err = FindSession(&found)) return err;
  Leftovers left;
  if (found) {
    if (base::Error err = ListChunks(&left)) return err;
    if (!left.usable) {
      Report("Незавершённая загрузка на сервере не подходит, начинаем заново");
      if (base::Error err = DeleteFolder(session_)) return err;
      found = false;
    }
  }
  if (found) ConfirmKept(&left);
  if (!found) {
    bool created = false;
    long status = 0;
    if (base::Error err = CreateSession(&created, &status)) return err;
    if (!created) {
      Report("Сервер не поддерживает загрузку частями (код ответа " +
             std::to_string(status) +
             " на создание папки загрузки), отправляем файл одним запросом");
      result->outcome = ChunkedOutcome::kNoChunkingApi;
      return base::Error();
    }
  }

  Report("Используем файл: " + t_.path);
  Report("Загрузка по URL: " + http::MaskPassword(t_.destination.shown));
  if (plan_.chunk_size != t_.chunk_size) {
    Report("Размер части увеличен до " +
           std::to_string(plan_.chunk_size / kMiB) +
           " МиБ: сервер принимает не больше " + std::to_string(kMaxChunks) +
           " частей");
  }
  Report("Загружаем частями по " + std::to_string(plan_.chunk_size / kMiB) +
         " МиБ, частей: " + std::to_string(plan_.count));
  if (t_.parallel > 1) {
    Report(
        "Одновременно отправляем частей: до " +
        std::to_string(std::min<int64_t>(t_.parallel, int64_t{plan_.count})));
  }
  if (found && !left.keep.empty()) {
    Report("Продолжаем прерванную загрузку: на сервере уже есть " +
           std::to_string(left.keep.size()) + " из " +
           std::to_string(plan_.count) + " частей, " +
           std::to_string(left.kept_bytes) + " из " + std::to_string(t_.size) +
           " байт");
  }

  progress_ = std::make_unique<transfer::UploadProgress>(
      t_.size, &transfer::StandardErrorOutput(), clock_);
  progress_->Restart(left.kept_bytes);
  result->resumed_bytes = left.kept_bytes;
  if (base::Error err =
          SendChunks(std::set<int>(left.keep.begin(), left.keep.end()))) {
    progress_->Break();
    return err;
  }
  progress_->Finish();
  sha1_ = !t_.sha1.empty()       ? t_.sha1
          : !whole_sha1_.empty() ? whole_sha1_
                                 : hash_.HexDigest();
  if (base::Error err = Assemble()) return err;
  if (journal_) (void)journal_->Remove();
  return base::Error();
}

// The journal of this session, and the journals of other sessions of the
// same destination gone. Without one the upload still goes, whole.
void ChunkedUpload::OpenJournal(const std::string& prefix) {
  std::string folder, why;
  if (!platform::UserStateFolder(&folder, &why)) {
    Report("Журнал отправленных частей недоступен (" + why +
           "): прерванную загрузку нельзя будет продолжить");
    return;
  }
  std::string name = session_.wire.substr(session_.wire.rfind('/') + 1);
  journal_ = std::make_unique<ChunkJournal>(folder, name);
  if (base::Error err = journal_->Open()) {
    Report("Журнал отправленных частей недоступен (" + err.Message() +
           "): прерванную загрузку нельзя будет продолжить");
    journal_.reset();
    return;
  }
  (void)journal_->RemoveOthers(prefix);
}

// A new upload folder: what the journal held belongs to chunks that are
// gone.
void ChunkedUpload::StartJournal() {
  if (!journal_) return;
  base::Error err = journal_->Remove();
  if (!err) err = journal_->Open();
  if (err) {
    Report("Журнал отправленных частей недоступен (" + err.Message() +
           "): прерванную загрузку нельзя будет продолжить");
    journal_.reset();
  }
}

// Chunk |n| is acknowledged: its record goes to the journal.
void ChunkedUpload::Record(int n, const std::string& sha1) {
  if (!journal_) return;
  ChunkRecord record{plan_.Offset(n), plan_.Length(n), sha1};
  if (base::Error err = journal_->Append(n, record)) {
    Report("Журнал отправленных частей не записан (" + err.Message() +
           "): прерванную загрузку нельзя будет продолжить");
    journal_.reset();
  }
}

// Keeps of the chunks on the server only those that the journal shows were
// sent from the bytes the file holds now: a file rewritten in place may
// keep its size and time. The others are sent again.
void ChunkedUpload::ConfirmKept(Leftovers* left) {
  std::vector<int> confirmed;
  int64_t bytes = 0;
  for (int n : left->keep) {
    ChunkRecord local{plan_.Offset(n), plan_.Length(n), ""};
    if (!journal_ ||
        transfer::RangeSha1(t_.path, local.offset, local.length, &local.sha1) ||
        !journal_->Confirms(n, local))
      continue;
    confirmed.push_back(n);
    bytes += local.length;
  }
  size_t dropped = left->keep.size() - confirmed.size();
  if (dropped > 0) {
    Report(
        "Части на сервере, не подтверждённые журналом отправки или не "
        "совпадающие с файлом, отправим заново: " +
        std::to_string(dropped));
  }
  left->keep = confirmed;
  left->kept_bytes = bytes;
}

// Sends every chunk but the |kept| ones. When the server loses the upload
// folder meanwhile (it expires, or is cleaned up), a fresh one is started
// once, and every chunk goes again.
base::Error ChunkedUpload::SendChunks(const std::set<int>& kept) {
  std::set<int> keep = kept;
  for (bool restarted = false;;) {
    bool lost = false;
    if (base::Error err = SendMissing(keep, &lost)) return err;
    if (!lost) return base::Error();
    if (restarted) return Fail("Сервер снова потерял папку загрузки");
    restarted = true;
    progress_->Break();
    Report(
        "Папка загрузки пропала с сервера, начинаем загрузку частями заново");
    bool created = false;
    long status = 0;
    if (base::Error err = CreateSession(&created, &status)) return err;
    if (!created) {
      return Fail("Не удалось создать папку загрузки заново (код ответа " +
                  std::to_string(status) + ")");
    }
    keep.clear();
    progress_->Restart(0);
  }
}

// Sends the chunks not in |keep|: side by side when the settings allow more
// than one at a time and more than one is missing, else one after another.
base::Error ChunkedUpload::SendMissing(const std::set<int>& keep,
                                       bool* session_lost) {
  std::vector<int> missing;
  for (int n = 1; n <= plan_.count; ++n)
    if (!keep.count(n)) missing.push_back(n);
  if (t_.parallel > 1 && missing.size() > 1)
    return SendInParallel(missing, session_lost);
  for (int n = 1; n <= plan_.count && !*session_lost; ++n) {
    base::Error err =
        keep.count(n) ? HashKeptChunk(n) : SendChunk(n, session_lost);
    if (err) return err;
  }
  return base::Error();
}

// The chunks go over several connections, and the file is read once more
// beside them for its SHA-1; only this thread writes the line, the log and
// the journal, as the connections report to it.
base::Error ChunkedUpload::SendInParallel(const std::vector<int>& missing,
                                          bool* session_lost) {
  ChunkJob job{t_.path, t_.size, plan_, session_, ChunkHeaders()};
  acknowledged_ = progress_->Progress();
  progress_->Start();
  bool want_sha1 = t_.sha1.empty() && whole_sha1_.empty();
  ParallelResult sent =
      SendChunksInParallel(*dav_, job, missing, t_.parallel, want_sha1, this);
  progress_->Restart(acknowledged_);
  if (sent.failed != 0) {
    progress_->Break();
    return ChunkFailure(sent.failed, sent.failure.err, sent.failure.status,
                        session_lost);
  }
  if (sent.sha1_err) return Fail("Ошибка: " + sent.sha1_err.Message());
  if (want_sha1) whole_sha1_ = sent.sha1;
  return base::Error();
}

void ChunkedUpload::Acknowledged(int n, const std::string& sha1) {
  acknowledged_ += plan_.Length(n);
  Record(n, sha1);
}

// A retry on one of the connections: its line stands on its own, as with
// one connection.
void ChunkedUpload::Retrying(const std::string& line) {
  progress_->Break();
  Report(line);
  if (int64_t* tally = dav_->options().retry_tally) ++*tally;
}

void ChunkedUpload::Moving(int64_t in_flight) {
  progress_->Show(acknowledged_ + in_flight);
}

// Lists the upload folders of the user: ours, when an earlier run left it,
// is continued; others of the same destination (an older state of the file,
// last night's backup) are deleted. A server that cannot list them has none
// to continue.
base::Error ChunkedUpload::FindSession(bool* found) {
  *found = false;
  webdav::PropfindAnswer answer;
  if (dav_->Propfind(DavFolder(t_.uploads), 1, &answer)) return base::Error();
  if (answer.status != 207) return base::Error();
  std::string ours = session_.wire.substr(session_.wire.rfind('/') + 1);
  std::string prefix = ours.substr(0, ours.rfind('-') + 1);
  for (const webdav::DavEntry& entry : answer.entries) {
    std::string name = entry.Name();
    if (name == ours) {
      *found = true;
    } else if (name.starts_with(prefix)) {
      Report("Удаляем незавершённую загрузку прежней версии файла: " + name);
      if (base::Error err = DeleteFolder(t_.uploads.Child(name))) return err;
    }
  }
  return base::Error();
}

base::Error ChunkedUpload::ListChunks(Leftovers* left) {
  webdav::PropfindAnswer answer;
  if (base::Error err = dav_->Propfind(DavFolder(session_), 1, &answer))
    return Fail("Ошибка: " + err.Message());
  if (answer.status != 207) {
    left->usable = false;
    return base::Error();
  }
  std::string ours = session_.wire.substr(session_.wire.rfind('/') + 1);
  std::map<std::string, int64_t> found;
  for (const webdav::DavEntry& entry : answer.entries) {
    if (entry.collection && entry.Name() == ours) continue;  // the folder
    found[entry.Name()] = entry.length;
  }
  *left = SortLeftovers(plan_, found);
  return base::Error();
}

base::Error ChunkedUpload::CreateSession(bool* created, long* status) {
  *created = false;
  http::Response response;
  if (base::Error err = dav_->Mkcol(
          Dav(session_), {{"Destination", t_.destination.wire}}, &response)) {
    if (response.status == 0) return Fail("Ошибка: " + err.Message());
    return Fail("Ошибка обработки ответа сервера: " + err.Message());
  }
  *status = response.status;
  if (response.status == 201) {
    *created = true;
    StartJournal();
    return base::Error();
  }
  // A wrong password, or a server that stays busy, is no reason to send the
  // file another way.
  if (response.status == 401 || http::IsTransientStatus(response.status)) {
    std::string name = session_.shown.substr(session_.shown.rfind('/') + 1);
    return Fail("Ошибка создания папки " + name + "\nОтвет сервера:\n" +
                http::QuoteBody(response));
  }
  return base::Error();
}

base::Error ChunkedUpload::DeleteFolder(const RemoteUrl& folder) {
  http::Response response;
  if (base::Error err = dav_->Delete(DavFolder(folder), &response))
    return Fail("Ошибка: " + err.Message());
  if (webdav::IsDone(response.status) || response.status == 404)
    return base::Error();
  return Fail("Ошибка удаления папки загрузки " + folder.shown +
              "\nОтвет сервера:\n" + http::QuoteBody(response));
}

webdav::Headers ChunkedUpload::ChunkHeaders() const {
  return {{"Destination", t_.destination.wire},
          {"OC-Total-Length", std::to_string(t_.size)}};
}

base::Error ChunkedUpload::SendChunk(int n, bool* session_lost) {
  transfer::RunningSha1 part;
  transfer::FilePart body(&file_, t_.path, t_.size, plan_.Offset(n),
                          plan_.Length(n), progress_.get(),
                          t_.sha1.empty() ? &hash_ : nullptr, &part);
  RemoteUrl chunk = session_.Child(ChunkName(n));
  long status = 0;
  base::Error err = transfer::SendBody(dav_, Dav(chunk), &body, ChunkHeaders(),
                                       progress_.get(), &status);
  if (err) return ChunkFailure(n, err, status, session_lost);
  Record(n, part.HexDigest());
  return base::Error();
}

// What the failure |err| of chunk |n| means for the upload: an upload folder
// the server lost (it is started afresh), no room, or the end of it.
base::Error ChunkedUpload::ChunkFailure(int n, const base::Error& err,
                                        long status, bool* session_lost) {
  if (status == 404) {
    *session_lost = true;
    return base::Error();
  }
  if (status == 507) return Fail(NoRoomText(t_.path, t_.size, -1));
  return Fail(ChunkText(n) + err.Message());
}

// A chunk that an earlier run sent is not sent again, but the file's SHA-1
// still needs its bytes.
base::Error ChunkedUpload::HashKeptChunk(int n) {
  if (!t_.sha1.empty()) return base::Error();
  int64_t end = plan_.Offset(n) + plan_.Length(n);
  if (base::Error err = hash_.FeedFrom(&file_, t_.path, end))
    return Fail("Ошибка: " + err.Message());
  return base::Error();
}

base::Error ChunkedUpload::Assemble() {
  Report("Собираем файл из частей на сервере");
  webdav::Retries retries = dav_->NewRetries();
  bool cut_before = false;
  http::Try last =
      http::Retrying(&retries, [&] { return MoveOnce(&cut_before); });
  if (last.err) return Fail(last.err.Message());
  return base::Error();
}

// One MOVE, and what it came to: when its answer was lost, the server is
// asked what it holds instead of sending the MOVE again at once.
http::Try ChunkedUpload::MoveOnce(bool* cut_before) {
  http::Try t;
  http::Response response;
  http::Failure failure;
  base::Error err =
      dav_->MoveOnce(Dav(session_.Child(".file")),
                     {{"Destination", t_.destination.wire},
                      {"OC-Total-Length", std::to_string(t_.size)},
                      {"X-OC-Mtime", std::to_string(t_.mtime)},
                      {"OC-Checksum", "SHA1:" + sha1_}},
                     kAssemblyWait, &response, &failure);
  if (!err && webdav::IsDone(response.status)) return t;
  const std::string cause =
      err ? failure.text : http::StatusCause(response.status);
  if (MayStillAssemble(err ? 0 : response.status, failure, *cut_before)) {
    *cut_before = true;
    Report("Сборка файла не подтверждена (" + cause +
           "), ждём файл на сервере до " +
           std::to_string(kAssemblyWait.count()) + " минут");
    switch (WaitForAssembly([&] { return LookAtAssembly(); }, clock_,
                            dav_->sleeper())) {
      case Assembly::kDone:
        Report("Файл собран на сервере");
        return t;
      case Assembly::kFailed:
        t.err = base::Error(
            "Сервер не собрал файл из частей: папки загрузки больше нет, а "
            "на месте файла " +
            t_.destination.shown + " другой файл или ничего (" + cause + ")");
        return t;
      case Assembly::kPending:
        break;
    }
    t.err =
        base::Error("Файл не собран на сервере за " +
                    std::to_string(kAssemblyWait.count()) + " минут: " + cause);
    t.transient = true;
    t.cause = cause;
    return t;
  }
  if (err) {
    t.err = base::Error("Ошибка: " + err.Message());
    t.transient = failure.Transient();
    t.cause = cause;
    return t;
  }
  if (response.status == 507) {
    t.err = base::Error(NoRoomText(t_.path, t_.size, -1));
    return t;
  }
  t.err = base::Error("Ответ сервера:\n" + http::QuoteBody(response));
  if (http::IsTransientStatus(response.status)) {
    t.transient = true;
    t.cause = cause;
    t.asked = http::RetryAfter(response, webdav::kMaxPause);
    return t;
  }
  // The server refused the chunks themselves: they are of no use to a
  // later run either.
  if (response.status == 400) (void)DeleteFolder(session_);
  return t;
}

// Whether the destination holds this very file, proven by its SHA-1 where
// the server keeps one, else by its size and the modification time the
// MOVE set; and whether the upload folder is gone (the server removes it
// once the file is assembled).
Assembly ChunkedUpload::LookAtAssembly() {
  webdav::PropfindAnswer file;
  bool same = false;
  if (!dav_->Propfind(Dav(t_.destination), 0, &file) && file.status == 207 &&
      !file.entries.empty()) {
    const webdav::DavEntry& there = file.entries[0];
    ServerCopy copy = CompareWithServer(t_.size, t_.mtime, &there);
    same = copy == ServerCopy::kSame ||
           (copy == ServerCopy::kCompareSha1 &&
            OfferedSha1(there) == base::ToLower(sha1_));
  }
  webdav::PropfindAnswer folder;
  if (dav_->Propfind(DavFolder(session_), 0, &folder))
    return Assembly::kPending;
  bool folder_gone = folder.status == 404;
  if (!folder_gone) return Assembly::kPending;
  return same ? Assembly::kDone : Assembly::kFailed;
}

}  // namespace

base::Error UploadInChunks(webdav::Dav* dav, const ChunkedTarget& target,
                           ChunkedResult* result, base::Clock* clock) {
  ChunkedUpload upload(dav, target, clock);
  return upload.Run(result);
}

Assembly WaitForAssembly(const std::function<Assembly()>& look,
                         base::Clock* clock, base::Sleeper* sleeper,
                         std::chrono::milliseconds limit) {
  const base::Clock::TimePoint start = clock->Now();
  std::chrono::milliseconds pause(1000);
  for (;;) {
    Assembly now = look();
    if (now != Assembly::kPending) return now;
    auto waited = clock->Now() - start;
    if (waited >= limit) return Assembly::kPending;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(limit - waited);
    sleeper->SleepFor(std::min(pause, left));
    pause = std::min(pause * 2, std::chrono::milliseconds(15000));
  }
}

}  // namespace nextcloud
