#include "nextcloud/chunked_upload.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "base/text.h"
#include "http/client.h"
#include "logger/logger.h"
#include "nextcloud/nextcloud.h"
#include "nextcloud/upload_session.h"
#include "platform/platform.h"
#include "transfer/file_part.h"
#include "transfer/propfind.h"
#include "transfer/retry.h"
#include "transfer/upload.h"
#include "transfer/upload_progress.h"

namespace fs = std::filesystem;

namespace nextcloud {

namespace {

void Report(const std::string& text) { logger::LogOutput(text, logPrefix); }

base::Error Fail(const std::string& text) {
  return base::Error::Final(logPrefix, text);
}

bool IsDone(long status) {
  return status == 200 || status == 201 || status == 204;
}

// A failed MOVE after which the server may still be assembling the file.
bool MayStillAssemble(long status, const http::Failure& failure) {
  if (status == 502 || status == 503 || status == 504) return true;
  return status == 0 && (failure.kind == http::FailureKind::kCut ||
                         failure.kind == http::FailureKind::kStalled);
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

class ChunkedUpload {
 public:
  ChunkedUpload(const ChunkedTarget& target, const transfer::Options& options,
                base::Clock* clock)
      : t_(target),
        o_(options),
        clock_(clock),
        sender_(transfer::SenderOf(options)) {}

  base::Error Run(ChunkedResult* result);

 private:
  http::Request NewRequest(const std::string& method, const std::string& url,
                           bool stall_limit = true) const;
  transfer::Retries NewRetries() const {
    return transfer::Retries(o_.retries, o_.sleeper, logPrefix, o_.retry_tally);
  }
  base::Error FindSession(bool* found);
  base::Error ListChunks(Leftovers* left);
  base::Error CreateSession(bool* created, long* status);
  base::Error DeleteFolder(const RemoteUrl& folder);
  base::Error SendChunk(int n);
  base::Error HashKeptChunk(int n);
  base::Error Assemble();
  bool Assembled();

  const ChunkedTarget& t_;
  const transfer::Options& o_;
  base::Clock* clock_;
  http::Sender* sender_;
  ChunkPlan plan_;
  RemoteUrl session_;
  std::ifstream file_;
  std::unique_ptr<transfer::UploadProgress> progress_;
  transfer::RunningSha1 hash_;
  std::string sha1_;
};

http::Request ChunkedUpload::NewRequest(const std::string& method,
                                        const std::string& url,
                                        bool stall_limit) const {
  http::Request r;
  r.method = method;
  r.url = url;
  r.basic_auth = true;
  r.user = t_.user;
  r.password = t_.pass;
  if (stall_limit) r.limits.stall = transfer::kUploadStall;
  r.max_bytes_per_second = o_.max_bytes_per_second;
  return r;
}

base::Error ChunkedUpload::Run(ChunkedResult* result) {
  *result = ChunkedResult();
  file_.open(platform::PathFromUtf8(t_.path), std::ios::binary);
  if (!file_) {
    return Fail("Ошибка открытия файла: " +
                base::OsErrorText("open", t_.path, std::strerror(errno)));
  }
  if (base::Error err = PlanChunks(t_.size, t_.chunk_mib, &plan_))
    return Fail("Ошибка: " + err.Message());
  SessionFacts facts{AbsolutePath(t_.path), t_.size, t_.mtime,
                     t_.destination.wire, plan_.chunk_size};
  session_ = t_.uploads.Child(SessionName(facts));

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
  Report("Загрузка по URL: " + t_.destination.shown);
  if (plan_.chunk_size != t_.chunk_mib * kMiB) {
    Report("Размер части увеличен до " +
           std::to_string(plan_.chunk_size / kMiB) +
           " МиБ: сервер принимает не больше " + std::to_string(kMaxChunks) +
           " частей");
  }
  Report("Загружаем частями по " + std::to_string(plan_.chunk_size / kMiB) +
         " МиБ, частей: " + std::to_string(plan_.count));
  if (found) {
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
  std::set<int> kept(left.keep.begin(), left.keep.end());
  for (int n = 1; n <= plan_.count; ++n) {
    base::Error err = kept.count(n) ? HashKeptChunk(n) : SendChunk(n);
    if (err) {
      progress_->Break();
      return err;
    }
  }
  progress_->Finish();
  sha1_ = t_.sha1.empty() ? hash_.HexDigest() : t_.sha1;
  return Assemble();
}

// Lists the upload folders of the user: ours, when an earlier run left it,
// is continued; older ones of the same file are deleted. A server that
// cannot list them has none to continue.
base::Error ChunkedUpload::FindSession(bool* found) {
  *found = false;
  transfer::Retries retries = NewRetries();
  transfer::PropfindAnswer answer;
  http::Request request = NewRequest("PROPFIND", t_.uploads.wire + "/");
  if (base::Error err =
          transfer::Propfind(sender_, request, 1, &retries, &answer))
    return base::Error();
  if (answer.status != 207) return base::Error();
  std::string ours = session_.wire.substr(session_.wire.rfind('/') + 1);
  std::string prefix = ours.substr(0, ours.rfind('-') + 1);
  for (const transfer::DavEntry& entry : answer.entries) {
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
  transfer::Retries retries = NewRetries();
  transfer::PropfindAnswer answer;
  http::Request request = NewRequest("PROPFIND", session_.wire + "/");
  if (base::Error err =
          transfer::Propfind(sender_, request, 1, &retries, &answer))
    return Fail("Ошибка: " + err.Message());
  if (answer.status != 207) {
    left->usable = false;
    return base::Error();
  }
  std::string ours = session_.wire.substr(session_.wire.rfind('/') + 1);
  std::map<std::string, int64_t> found;
  for (const transfer::DavEntry& entry : answer.entries) {
    if (entry.collection && entry.Name() == ours) continue;  // the folder
    found[entry.Name()] = entry.length;
  }
  *left = SortLeftovers(plan_, found);
  return base::Error();
}

base::Error ChunkedUpload::CreateSession(bool* created, long* status) {
  *created = false;
  http::Request request = NewRequest("MKCOL", session_.wire);
  request.headers = {{"Destination", t_.destination.wire}};
  transfer::Retries retries = NewRetries();
  http::Response response;
  http::Failure failure;
  if (base::Error err = transfer::SendRetrying(sender_, request, &retries,
                                               &response, &failure)) {
    if (response.status == 0) return err;
    return Fail("Ошибка обработки ответа сервера: " + err.Message());
  }
  *status = response.status;
  if (response.status == 201) {
    *created = true;
    return base::Error();
  }
  // A wrong password, or a server that stays busy, is no reason to send the
  // file another way.
  if (response.status == 401 || transfer::IsTransientStatus(response.status)) {
    std::string name = session_.shown.substr(session_.shown.rfind('/') + 1);
    return Fail("Ошибка создания папки " + name + "\nОтвет сервера:\n" +
                response.body);
  }
  return base::Error();
}

base::Error ChunkedUpload::DeleteFolder(const RemoteUrl& folder) {
  http::Request request = NewRequest("DELETE", folder.wire + "/");
  transfer::Retries retries = NewRetries();
  http::Response response;
  http::Failure failure;
  if (base::Error err = transfer::SendRetrying(sender_, request, &retries,
                                               &response, &failure))
    return Fail("Ошибка: " + err.Message());
  if (IsDone(response.status) || response.status == 404) return base::Error();
  return Fail("Ошибка удаления папки загрузки " + folder.shown +
              "\nОтвет сервера:\n" + response.body);
}

base::Error ChunkedUpload::SendChunk(int n) {
  transfer::FilePart body(&file_, t_.path, t_.size, plan_.Offset(n),
                          plan_.Length(n), progress_.get(),
                          t_.sha1.empty() ? &hash_ : nullptr);
  http::Request request = NewRequest("PUT", session_.wire + "/" + ChunkName(n));
  request.headers = {{"Destination", t_.destination.wire},
                     {"OC-Total-Length", std::to_string(t_.size)}};
  request.body = &body;
  request.body_length = body.Length();
  transfer::Retries retries = NewRetries();
  if (base::Error err = transfer::SendBody(sender_, request, &body, &retries,
                                           progress_.get()))
    return Fail(err.Message());
  return base::Error();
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
  // The server may take minutes to assemble a large file before it answers:
  // no stall limit on this request.
  http::Request request =
      NewRequest("MOVE", session_.wire + "/.file", /*stall_limit=*/false);
  request.headers = {{"Destination", t_.destination.wire},
                     {"OC-Total-Length", std::to_string(t_.size)},
                     {"X-OC-Mtime", std::to_string(t_.mtime)},
                     {"OC-Checksum", "SHA1:" + sha1_}};
  transfer::Retries retries = NewRetries();
  for (;;) {
    http::Response response;
    http::Failure failure;
    base::Error err = sender_->Send(request, &response, &failure);
    if (!err && IsDone(response.status)) return base::Error();
    std::string cause =
        err ? failure.cause : transfer::StatusCause(response.status);
    if (MayStillAssemble(err ? 0 : response.status, failure)) {
      Report("Сборка файла не подтверждена (" + cause +
             "), ждём файл на сервере до " +
             std::to_string(kAssemblyWait.count()) + " минут");
      if (WaitForAssembly([&] { return Assembled(); }, clock_, o_.sleeper)) {
        Report("Файл собран на сервере");
        return base::Error();
      }
      if (retries.Again(cause)) continue;
      return Fail("Файл не собран на сервере за " +
                  std::to_string(kAssemblyWait.count()) + " минут: " + cause);
    }
    bool transient = err ? failure.Transient()
                         : transfer::IsTransientStatus(response.status);
    if (transient && retries.Again(cause, transfer::RetryAfter(response)))
      continue;
    if (err) {
      if (response.status == 0) return Fail("Ошибка: " + err.Message());
      return Fail("Ошибка обработки ответа сервера: " + err.Message());
    }
    // The server refused the chunks themselves: they are of no use to a
    // later run either.
    if (response.status == 400) (void)DeleteFolder(session_);
    return Fail("Ответ сервера:\n" + response.body);
  }
}

// The destination holds the whole file and the upload folder is gone (the
// server removes it once the file is assembled).
bool ChunkedUpload::Assembled() {
  transfer::Retries none(0, o_.sleeper, logPrefix);
  transfer::PropfindAnswer file;
  if (transfer::Propfind(sender_, NewRequest("PROPFIND", t_.destination.wire),
                         0, &none, &file) ||
      file.status != 207 || file.entries.empty() ||
      file.entries[0].length != t_.size)
    return false;
  std::string sums = base::ToLower(file.entries[0].checksums);
  if (sums.find("sha1:") != std::string::npos &&
      sums.find("sha1:" + base::ToLower(sha1_)) == std::string::npos)
    return false;
  transfer::PropfindAnswer folder;
  if (transfer::Propfind(sender_, NewRequest("PROPFIND", session_.wire + "/"),
                         0, &none, &folder))
    return false;
  return folder.status == 404;
}

}  // namespace

base::Error UploadInChunks(const ChunkedTarget& target,
                           const transfer::Options& options,
                           ChunkedResult* result, base::Clock* clock) {
  ChunkedUpload upload(target, options, clock);
  return upload.Run(result);
}

bool WaitForAssembly(const std::function<bool()>& assembled, base::Clock* clock,
                     base::Sleeper* sleeper, std::chrono::milliseconds limit) {
  const base::Clock::TimePoint start = clock->Now();
  std::chrono::milliseconds pause(1000);
  for (;;) {
    if (assembled()) return true;
    auto waited = clock->Now() - start;
    if (waited >= limit) return false;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(limit - waited);
    sleeper->SleepFor(std::min(pause, left));
    pause = std::min(pause * 2, std::chrono::milliseconds(15000));
  }
}

}  // namespace nextcloud
