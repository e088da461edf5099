#include "nextcloud/parallel_chunks.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "base/clock.h"
#include "http/client.h"
#include "platform/platform.h"
#include "platform/sha1.h"
#include "transfer/bandwidth.h"
#include "transfer/file_part.h"
#include "transfer/progress_output.h"
#include "transfer/upload.h"
#include "transfer/upload_progress.h"

namespace nextcloud {

namespace {

// How often the starting thread looks at the bytes under way.
constexpr std::chrono::milliseconds kTick(200);
constexpr size_t kHashBuffer = size_t{256} * 1024;

// A progress line that goes nowhere: a connection's thread only counts.
class Nowhere : public transfer::ProgressOutput {
 public:
  void Write(std::string_view) override {}
  bool IsConsole() const override { return false; }
  int LineWidth() const override { return 100; }
};

// True once the sending stops: a chunk failed, or |outer| (Ctrl+C, SIGTERM)
// says so.
std::function<bool()> stopOf(const ParallelChunks* run,
                             std::function<bool()> outer) {
  return [run, outer = std::move(outer)] {
    return run->Stopped() || (outer && outer());
  };
}

// Pauses between tries on a connection's thread, cut short once the sending
// stops.
class StopSleeper : public base::Sleeper {
 public:
  explicit StopSleeper(std::function<bool()> stopped)
      : stopped_(std::move(stopped)) {}
  void SleepFor(std::chrono::milliseconds span) override {
    const std::chrono::milliseconds step(100);
    while (span.count() > 0 && !stopped_()) {
      own_.SleepFor(std::min(span, step));
      span -= std::min(span, step);
    }
  }
  void Wake() override { own_.Wake(); }

 private:
  std::function<bool()> stopped_;
  base::SystemSleeper own_;
};

// One connection: its own HTTP client (unless the options name a sender),
// its own reading of the file, its own count of the bytes sent; the bytes
// a second it may send come from the budget of all the connections.
class ChunkConnection : public ChunkSender {
 public:
  ChunkConnection(const webdav::Dav& dav, const ChunkJob& job,
                  transfer::Bandwidth* budget, ParallelChunks* run)
      : job_(job),
        budget_(budget),
        sleeper_(stopOf(run, dav.options().interrupted)),
        progress_(0, &nowhere_, &base::SystemClock()) {
    webdav::Options options = dav.options();
    if (!options.sender) {
      client_ = std::make_unique<http::Client>(http::Client::SharedTls());
      options.sender = client_.get();
    }
    options.sleeper = &sleeper_;
    // The starting thread counts the retries as it hears of them.
    options.retry_tally = nullptr;
    options.interrupted = stopOf(run, options.interrupted);
    options.announce = [run](const std::string& line) { run->Announce(line); };
    dav_ = dav.WithOptions(std::move(options));
  }

  ChunkSent Send(int n) override {
    ChunkSent sent;
    progress_.Restart(0);
    if (!file_.is_open()) {
      file_.open(platform::PathFromUtf8(job_.path), std::ios::binary);
      if (!file_) {
        sent.err = base::Error(
            "Ошибка открытия файла: " +
            base::OsErrorText("open", job_.path, std::strerror(errno)));
        return sent;
      }
    }
    transfer::RunningSha1 part;
    transfer::FilePart body(&file_, job_.path, job_.size, job_.plan.Offset(n),
                            job_.plan.Length(n), &progress_, nullptr, &part,
                            budget_);
    RemoteUrl chunk = job_.session.Child(ChunkName(n));
    sent.err = transfer::SendBody(dav_.get(), {chunk.wire, chunk.shown}, &body,
                                  job_.headers, &progress_, &sent.status);
    if (!sent.err) sent.sha1 = part.HexDigest();
    progress_.Restart(0);
    return sent;
  }

  int64_t InFlight() const override { return progress_.Progress(); }

 private:
  const ChunkJob& job_;
  transfer::Bandwidth* budget_;
  std::unique_ptr<http::Client> client_;
  StopSleeper sleeper_;
  std::unique_ptr<webdav::Dav> dav_;
  std::ifstream file_;
  Nowhere nowhere_;
  transfer::UploadProgress progress_;
};

// The whole file's SHA-1, read once and in order on a thread of its own,
// beside the connections; it gives up once the sending stops.
class WholeFileSha1 {
 public:
  WholeFileSha1(const ChunkJob& job, const ParallelChunks* run)
      : thread_([this, &job, run] { Read(job, run); }) {}
  ~WholeFileSha1() {
    if (thread_.joinable()) thread_.join();
  }

  base::Error Finish(std::string* hex) {
    thread_.join();
    *hex = hex_;
    return err_;
  }

 private:
  void Read(const ChunkJob& job, const ParallelChunks* run) {
    std::ifstream file(platform::PathFromUtf8(job.path), std::ios::binary);
    if (!file) {
      err_ = base::Error(
          base::OsErrorText("open", job.path, std::strerror(errno)));
      return;
    }
    platform::Sha1 sha;
    std::vector<char> buffer(kHashBuffer);
    for (int64_t done = 0; done < job.size;) {
      if (run->Stopped()) return;
      auto want = static_cast<std::streamsize>(std::min<int64_t>(
          job.size - done, static_cast<int64_t>(buffer.size())));
      file.read(buffer.data(), want);
      std::streamsize got = file.gcount();
      if (file.bad()) {
        err_ = base::Error(
            base::OsErrorText("read", job.path, std::strerror(errno)));
        return;
      }
      if (got <= 0) {
        err_ = base::Error("файл " + job.path + " стал короче: прочитано " +
                           std::to_string(done) + " байт из " +
                           std::to_string(job.size));
        return;
      }
      sha.Update(buffer.data(), static_cast<size_t>(got));
      done += got;
    }
    hex_ = sha.HexDigest();
  }

  base::Error err_;
  std::string hex_;
  std::thread thread_;
};

}  // namespace

base::Error CheckParallel(int64_t count) {
  if (count >= 1 && count <= kMaxParallel) return base::Error();
  return base::Error(
      "Неверное число одновременно отправляемых частей --parallel: " +
      std::to_string(count) + ". Допустимо от 1 до " +
      std::to_string(kMaxParallel) + "; 1 - отправлять части по одной");
}

int64_t ConnectionsForRate(int64_t connections, int64_t bytes_per_second) {
  if (bytes_per_second <= 0) return connections;
  return std::clamp<int64_t>(bytes_per_second / kLeastConnectionRate, 1,
                             std::max<int64_t>(connections, 1));
}

void ParallelChunks::Announce(const std::string& line) {
  Event event;
  event.kind = Kind::kRetry;
  event.line = line;
  Post(std::move(event));
}

void ParallelChunks::Post(Event event) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(event));
  }
  posted_.notify_one();
}

void ParallelChunks::Work(ChunkSender* sender) {
  for (;;) {
    int n = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopped_ || next_ >= chunks_->size()) break;
      n = (*chunks_)[next_++];
    }
    Event event;
    event.kind = Kind::kDone;
    event.n = n;
    event.sent = sender->Send(n);
    if (event.sent.err) {
      // No other chunk begins, here or on another connection.
      event.kind = Kind::kFailed;
      Stop();
    }
    Post(std::move(event));
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    --running_;
  }
  posted_.notify_one();
}

ChunkSent ParallelChunks::Run(const std::vector<int>& chunks,
                              const std::vector<ChunkSender*>& senders,
                              int* failed) {
  *failed = 0;
  ChunkSent failure;
  chunks_ = &chunks;
  next_ = 0;
  running_ = senders.size();
  std::vector<std::thread> threads;
  threads.reserve(senders.size());
  for (ChunkSender* sender : senders)
    threads.emplace_back([this, sender] { Work(sender); });
  for (bool ended = false; !ended;) {
    std::deque<Event> events;
    {
      std::unique_lock<std::mutex> lock(mu_);
      posted_.wait_for(lock, kTick,
                       [&] { return !queue_.empty() || running_ == 0; });
      events.swap(queue_);
      // A thread posts its last event before it ends: none is left behind.
      ended = running_ == 0;
    }
    for (Event& event : events) {
      switch (event.kind) {
        case Kind::kRetry:
          events_->Retrying(event.line);
          break;
        case Kind::kDone:
          events_->Acknowledged(event.n, event.sent.sha1);
          break;
        case Kind::kFailed:
          // The first failure is the one to tell; the others are chunks
          // that it stopped.
          if (*failed == 0) {
            *failed = event.n;
            failure = std::move(event.sent);
            Stop();
          }
          break;
      }
    }
    if (ended) break;
    int64_t in_flight = 0;
    for (ChunkSender* sender : senders) in_flight += sender->InFlight();
    events_->Moving(in_flight);
  }
  for (std::thread& thread : threads) thread.join();
  return failure;
}

ParallelResult SendChunksInParallel(const webdav::Dav& dav, const ChunkJob& job,
                                    const std::vector<int>& chunks,
                                    int64_t connections, bool want_sha1,
                                    ChunkEvents* events) {
  ParallelResult result;
  ParallelChunks run(events);
  size_t count = static_cast<size_t>(std::clamp<int64_t>(
      connections, 1,
      static_cast<int64_t>(std::max<size_t>(chunks.size(), 1))));
  // --limit-rate holds for the sum of the connections, whatever each does.
  transfer::Bandwidth budget(dav.options().max_bytes_per_second,
                             stopOf(&run, dav.options().interrupted));
  std::vector<std::unique_ptr<ChunkConnection>> owned;
  std::vector<ChunkSender*> senders;
  for (size_t i = 0; i < count; ++i) {
    owned.push_back(std::make_unique<ChunkConnection>(dav, job, &budget, &run));
    senders.push_back(owned.back().get());
  }
  std::unique_ptr<WholeFileSha1> sha1;
  if (want_sha1) sha1 = std::make_unique<WholeFileSha1>(job, &run);
  result.failure = run.Run(chunks, senders, &result.failed);
  if (sha1) {
    if (result.failed != 0) run.Stop();
    result.sha1_err = sha1->Finish(&result.sha1);
  }
  return result;
}

}  // namespace nextcloud
