#include "nextcloud/parallel_chunks.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <thread>
#include <utility>

#include "base/clock.h"
#include "http/client.h"
#include "platform/platform.h"
#include "transfer/file_part.h"
#include "transfer/progress_output.h"
#include "transfer/upload.h"
#include "transfer/upload_progress.h"

namespace nextcloud {

namespace {

// How often the starting thread looks at the bytes under way.
constexpr std::chrono::milliseconds kTick(200);

// A progress line that goes nowhere: a connection's thread only counts.
class Nowhere : public transfer::ProgressOutput {
 public:
  void Write(std::string_view) override {}
  bool IsConsole() const override { return false; }
  int LineWidth() const override { return 100; }
};

// What an exception in a thread becomes: a failure like any other, never
// one thrown across the thread's end.
std::string ThrownText(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return std::string("внутренняя ошибка: ") + e.what();
  } catch (...) {
    return "внутренняя ошибка";
  }
}

// Threads that are stopped and joined whenever their owner goes, on every
// way out: none is left running, and none ends the process.
class Threads {
 public:
  explicit Threads(base::StopSignal* stop) : stop_(stop) {}
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
  // Threads not joined yet (a way out the work did not plan) are stopped
  // first.
  ~Threads() {
    for (std::thread& thread : threads_)
      if (thread.joinable()) stop_->Stop();
    Join();
  }
  // False when the system gives no further thread.
  bool Start(std::function<void()> work) {
    try {
      threads_.emplace_back(std::move(work));
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }
  void Join() {
    for (std::thread& thread : threads_)
      if (thread.joinable()) thread.join();
  }

 private:
  base::StopSignal* stop_;
  std::vector<std::thread> threads_;
};

// One connection: its own HTTP client (unless the wiring names a sender),
// its own reading of the file, its own count of the bytes sent; the bytes a
// second it may send come from the budget of all the connections.
class ChunkConnection : public ChunkSender {
 public:
  ChunkConnection(const webdav::Dav& dav, const ChunkJob& job,
                  ParallelChunks* run)
      : job_(job), progress_(0, &nowhere_, &base::SystemClock()) {
    webdav::Wiring wiring = dav.wiring();
    if (!wiring.sender) {
      client_ = std::make_unique<http::Client>(http::Client::SharedTls());
      wiring.sender = client_.get();
    }
    wiring.stop = &run->stop();
    wiring.announce = [run](const std::string& line) { run->Announce(line); };
    dav_ = dav.With(dav.settings(), std::move(wiring));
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
                            job_.budget);
    RemoteUrl chunk = job_.session.Child(ChunkName(n));
    sent.err = transfer::SendBody(dav_.get(), AsFile(chunk), &body,
                                  job_.headers, &progress_, &sent.status);
    if (!sent.err) sent.sha1 = part.HexDigest();
    progress_.Restart(0);
    return sent;
  }

  int64_t InFlight() const override { return progress_.Progress(); }

 private:
  const ChunkJob& job_;
  std::unique_ptr<http::Client> client_;
  std::unique_ptr<webdav::Dav> dav_;
  std::ifstream file_;
  Nowhere nowhere_;
  transfer::UploadProgress progress_;
};

// The rest of the whole file's SHA-1, read in order beside the connections;
// it gives up once the sending stops.
base::Error HashTheRest(const ChunkJob& job, transfer::RunningSha1* whole,
                        const base::StopSignal* stop) {
  std::ifstream file(platform::PathFromUtf8(job.path), std::ios::binary);
  if (!file)
    return base::Error(
        base::OsErrorText("open", job.path, std::strerror(errno)));
  return whole->FeedFrom(&file, job.path, job.size, stop);
}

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
  Post({Kind::kLine, 0, line});
}

void ParallelChunks::Post(Event event) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(event));
  }
  posted_.notify_one();
}

// Chunk |n| failed: the first failure stops the others, and only it is
// told. One that comes after the stop is what the stop did to its chunk.
void ParallelChunks::Fail(int n, ChunkSent sent) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (failed_ == 0) {
      failed_ = n;
      failure_ = std::move(sent);
    }
  }
  stop_.Stop();
}

void ParallelChunks::Work(ChunkSender* sender) {
  for (;;) {
    int n = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stop_.Stopped() || next_ >= chunks_->size()) break;
      n = (*chunks_)[next_++];
    }
    ChunkSent sent;
    try {
      sent = sender->Send(n);
    } catch (...) {
      sent.err = base::Error(ThrownText(std::current_exception()));
    }
    if (sent.err) {
      Fail(n, std::move(sent));
      break;
    }
    Post({Kind::kDone, n, sent.sha1});
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    --running_;
  }
  posted_.notify_one();
}

// Tells what the threads posted, on this thread; false once every thread
// has ended and all it posted was told.
bool ParallelChunks::Tell() {
  std::deque<Event> events;
  bool ended = false;
  {
    std::unique_lock<std::mutex> lock(mu_);
    posted_.wait_for(lock, kTick,
                     [&] { return !queue_.empty() || running_ == 0; });
    events.swap(queue_);
    // A thread posts its last event before it ends: none is left behind.
    ended = running_ == 0;
  }
  for (const Event& event : events) {
    if (event.kind == Kind::kLine)
      events_->Announced(event.text);
    else
      events_->Acknowledged(event.n, event.text);
  }
  return !ended;
}

ChunkSent ParallelChunks::Run(const std::vector<int>& chunks,
                              const std::vector<ChunkSender*>& senders,
                              int* failed) {
  chunks_ = &chunks;
  next_ = 0;
  failed_ = 0;
  failure_ = ChunkSent();
  {
    Threads threads(&stop_);
    for (ChunkSender* sender : senders) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        ++running_;
      }
      if (threads.Start([this, sender] { Work(sender); })) continue;
      bool no_thread = false;
      {
        std::lock_guard<std::mutex> lock(mu_);
        no_thread = --running_ == 0;
      }
      if (no_thread) {
        ChunkSent none;
        none.err = base::Error("не удалось запустить поток отправки");
        Fail(chunks.empty() ? 0 : chunks.front(), std::move(none));
      }
      break;  // the threads that run take every chunk
    }
    while (Tell()) {
      int64_t in_flight = 0;
      for (ChunkSender* sender : senders) in_flight += sender->InFlight();
      events_->Moving(in_flight);
    }
    threads.Join();
  }
  *failed = failed_;
  return std::move(failure_);
}

ParallelResult SendChunksInParallel(const webdav::Dav& dav, const ChunkJob& job,
                                    const std::vector<int>& chunks,
                                    int64_t connections,
                                    transfer::RunningSha1* whole,
                                    ChunkEvents* events) {
  ParallelResult result;
  ParallelChunks run(events, &dav.stop());
  size_t count = static_cast<size_t>(std::clamp<int64_t>(
      connections, 1,
      static_cast<int64_t>(std::max<size_t>(chunks.size(), 1))));
  std::vector<std::unique_ptr<ChunkConnection>> owned;
  std::vector<ChunkSender*> senders;
  for (size_t i = 0; i < count; ++i) {
    owned.push_back(std::make_unique<ChunkConnection>(dav, job, &run));
    senders.push_back(owned.back().get());
  }
  base::StopSignal hashing(&run.stop());
  Threads sha1_thread(&hashing);
  if (whole && !sha1_thread.Start([&] {
        try {
          result.sha1_err = HashTheRest(job, whole, &hashing);
        } catch (...) {
          result.sha1_err = base::Error(ThrownText(std::current_exception()));
        }
      })) {
    result.sha1_err = base::Error("не удалось запустить поток чтения файла");
  }
  result.failure = run.Run(chunks, senders, &result.failed);
  // Every chunk went: the reading is waited for to its end.
  sha1_thread.Join();
  return result;
}

}  // namespace nextcloud
