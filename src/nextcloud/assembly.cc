#include "nextcloud/assembly.h"

#include <algorithm>

#include "http/retry.h"
#include "logger/logger.h"
#include "nextcloud/nextcloud.h"
#include "nextcloud/remote_file.h"

namespace nextcloud {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::minutes;

constexpr int64_t kGiB = int64_t{1} << 30;

void report(const std::string& text) { logger::LogOutput(text, logPrefix); }

// The judgement of one MOVE: a lost answer (the connection cut or silent, a
// gateway that gave up: 502, 504; a 404 after a MOVE that was cut, which may
// have done its work) may hide a join the server still runs. Anything else
// is judged as every WebDAV answer is: a 503 is tried again after the pause
// it asks for, maintenance and a lock are waited for.
http::Try judgeMove(const webdav::Url& url, bool cut_before,
                    const base::Error& err, const http::Failure& failure,
                    const http::Response& response) {
  using K = http::FailureKind;
  http::Try t = webdav::JudgeAnswer("MOVE", url, err, failure, response);
  const long status = err ? 0 : response.status;
  if ((err && (failure.kind == K::kCut || failure.kind == K::kStalled ||
               failure.kind == K::kAnswerTimeout)) ||
      status == 502 || status == 504 || (status == 404 && cut_before)) {
    t.verdict = http::Verdict::kBusy;
    if (!err) t.cause = http::StatusCause(status);
  }
  return t;
}

std::string minutesText(milliseconds span) {
  return std::to_string(duration_cast<minutes>(span).count());
}

class Assembler {
 public:
  Assembler(webdav::Dav* dav, const AssemblyJob& job,
            const std::function<void()>& discard, base::Clock* clock)
      : dav_(dav), job_(job), discard_(discard), clock_(clock) {}

  base::Error Run();

 private:
  http::Try assembleOnce();
  http::Try refused(const webdav::Url& url, const http::Response& response);
  http::Try waitForJoin(http::Try lost);
  Assembly look();

  webdav::Dav* dav_;
  const AssemblyJob& job_;
  const std::function<void()>& discard_;
  base::Clock* clock_;
  // The destination as it was before the first MOVE.
  RemoteFile before_;
  bool cut_before_ = false;
};

base::Error Assembler::Run() {
  report("Собираем файл из частей на сервере");
  if (base::Error err = LookAt(dav_, job_.destination, &before_)) return err;
  webdav::Pacer pacer = dav_->NewPacer();
  http::Try last = http::Retrying(&pacer, [&] { return assembleOnce(); });
  if (last.verdict == http::Verdict::kDone) return base::Error();
  return base::Error::Final(logPrefix, last.err.Message());
}

// One MOVE, and what it came to: when its answer was lost, the wait for the
// join it may have started.
http::Try Assembler::assembleOnce() {
  const webdav::Url url = AsFile(job_.session.Child(".file"));
  http::Response response;
  http::Try t = dav_->MoveOnce(
      url,
      {{"Destination", job_.destination.wire},
       {"OC-Total-Length", std::to_string(job_.size)},
       {"X-OC-Mtime", std::to_string(job_.mtime)},
       {"OC-Checksum", "SHA1:" + job_.sha1}},
      AssemblyWait(job_.size),
      [&](const base::Error& err, const http::Failure& failure,
          const http::Response& r) {
        return judgeMove(url, cut_before_, err, failure, r);
      },
      &response);
  switch (t.verdict) {
    case http::Verdict::kDone:
      if (webdav::IsDone(response.status)) return t;
      return refused(url, response);
    case http::Verdict::kBusy:
      return waitForJoin(std::move(t));
    case http::Verdict::kRetry:
    case http::Verdict::kMaintenance:
    case http::Verdict::kLocked:
      if (!t.err)
        t.err = base::Error(webdav::RefusalText("MOVE", url, response));
      return t;
    default:
      return t;
  }
}

// A complete answer that refused the join.
http::Try Assembler::refused(const webdav::Url& url,
                             const http::Response& response) {
  http::Try t;
  t.verdict = http::Verdict::kFailed;
  if (response.status == 507) {
    t.err = base::Error(NoRoomText(job_.path, job_.size, -1));
    return t;
  }
  // The server refused the chunks themselves.
  if (response.status == 400) discard_();
  t.err = base::Error(webdav::RefusalText("MOVE", url, response));
  return t;
}

// The MOVE's answer was lost: the server is asked what it holds instead of
// being sent the MOVE again at once.
http::Try Assembler::waitForJoin(http::Try lost) {
  cut_before_ = true;
  const milliseconds limit = AssemblyWait(job_.size);
  report("Сборка файла не подтверждена (" + lost.cause +
         "), ждём файл на сервере до " + minutesText(limit) + " минут");
  http::Try t;
  switch (WaitForAssembly([&] { return look(); }, clock_, dav_->sleeper(),
                          dav_->stop(), limit)) {
    case Assembly::kDone:
      report("Файл собран на сервере");
      return t;
    case Assembly::kFailed:
      t.verdict = http::Verdict::kFailed;
      t.err = base::Error(
          "Сервер не собрал файл из частей: папки загрузки больше нет, а на "
          "месте файла " +
          job_.destination.shown + " другой файл или ничего (" + lost.cause +
          ")");
      return t;
    case Assembly::kStopped:
      t.verdict = http::Verdict::kFailed;
      t.err = base::Error("ожидание сборки файла " + job_.destination.shown +
                          " прервано");
      return t;
    case Assembly::kPending:
      break;
  }
  t.verdict = http::Verdict::kRetry;
  t.cause = lost.cause;
  t.err = base::Error("Файл не собран на сервере за " + minutesText(limit) +
                      " минут: " + lost.cause);
  return t;
}

// Whether the destination holds this very file by the one rule of proof,
// and whether the upload folder is gone (the server removes it once the
// file is joined).
Assembly Assembler::look() {
  RemoteFile now;
  if (LookAt(dav_, job_.destination, &now)) return Assembly::kPending;
  if (now.entry &&
      Arrived(*now.entry, job_.size, job_.mtime, job_.sha1, before_))
    return Assembly::kDone;
  webdav::PropfindAnswer folder;
  if (dav_->Propfind(AsFolder(job_.session), 0, &folder))
    return Assembly::kPending;
  return folder.status == 404 ? Assembly::kFailed : Assembly::kPending;
}

}  // namespace

base::Error Assemble(webdav::Dav* dav, const AssemblyJob& job,
                     const std::function<void()>& discard, base::Clock* clock) {
  return Assembler(dav, job, discard, clock).Run();
}

milliseconds AssemblyWait(int64_t size) {
  return minutes(10) + minutes(std::max<int64_t>(size, 0) / (5 * kGiB));
}

Assembly WaitForAssembly(const std::function<Assembly()>& look,
                         base::Clock* clock, base::Sleeper* sleeper,
                         const base::StopSignal& stop, milliseconds limit) {
  const base::Clock::TimePoint start = clock->Now();
  milliseconds pause(1000);
  for (;;) {
    if (stop.Stopped()) return Assembly::kStopped;
    Assembly now = look();
    if (now != Assembly::kPending) return now;
    auto waited = clock->Now() - start;
    if (waited >= limit) return Assembly::kPending;
    sleeper->SleepFor(
        std::min(pause, duration_cast<milliseconds>(limit - waited)));
    pause = std::min(pause * 2, milliseconds(15000));
  }
}

}  // namespace nextcloud
