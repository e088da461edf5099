// Sending the chunks of one file over several connections at once. Each
// connection runs on a thread of its own, with its own HTTP client and its
// own reading of the file, so a chunk streams from the disk as it goes out
// and none is held in memory. The threads write nothing: what they have to
// tell (a chunk acknowledged, a retry, how far they are) reaches the thread
// that started them, which alone writes to the console, the log and the
// journal of chunks. The first failure stops the others; every thread is
// joined before the sending returns, whatever happened.
#ifndef TARVIK_NEXTCLOUD_PARALLEL_CHUNKS_H_
#define TARVIK_NEXTCLOUD_PARALLEL_CHUNKS_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/stop_signal.h"
#include "nextcloud/remote_names.h"
#include "nextcloud/upload_session.h"
#include "transfer/bandwidth.h"
#include "transfer/file_sha1.h"
#include "webdav/dav.h"

namespace nextcloud {

// The most connections one file's chunks may use.
inline constexpr int64_t kMaxParallel = 16;

// Checks the setting of connections for one file: 1 to kMaxParallel.
base::Error CheckParallel(int64_t count);

// The least bytes a second that each connection is left under a rate limit.
// A body that trickles slower looks dead to the server (a stock Apache cuts
// one below 500 B/s) and to the stall rule of our own requests.
inline constexpr int64_t kLeastConnectionRate = 1024;

// How many of |connections| a rate of |bytes_per_second| (0: no limit)
// feeds with at least kLeastConnectionRate each; never fewer than 1.
int64_t ConnectionsForRate(int64_t connections, int64_t bytes_per_second);

// What became of one chunk.
struct ChunkSent {
  base::Error err;   // empty: the server acknowledged the chunk
  long status = 0;   // of a complete answer that refused it, else 0
  std::string sha1;  // of the chunk's bytes, once acknowledged
};

// Sends chunks over one connection, one after another, on a thread of its
// own.
class ChunkSender {
 public:
  virtual ~ChunkSender() = default;
  virtual ChunkSent Send(int n) = 0;
  // Bytes of the chunk under way handed to the connection so far, 0 between
  // chunks; read by the starting thread while Send runs.
  virtual int64_t InFlight() const = 0;
};

// What the starting thread hears of the senders, on that thread.
class ChunkEvents {
 public:
  virtual ~ChunkEvents() = default;
  // The server acknowledged chunk |n|, whose bytes have the SHA-1 |sha1|.
  virtual void Acknowledged(int n, const std::string& sha1) = 0;
  // A line a connection has for the user: a retry, a wait.
  virtual void Announced(const std::string& line) = 0;
  // A few times a second: the bytes of the chunks under way.
  virtual void Moving(int64_t in_flight) = 0;
};

// Runs chunk senders side by side, each on a thread of its own.
class ParallelChunks {
 public:
  // |stop| is the run's: it stops the chunks too.
  ParallelChunks(ChunkEvents* events, const base::StopSignal* stop)
      : events_(events), stop_(stop) {}
  ParallelChunks(const ParallelChunks&) = delete;
  ParallelChunks& operator=(const ParallelChunks&) = delete;

  // From any thread: a line for the user, told on the starting thread.
  void Announce(const std::string& line);
  // The signal of this sending: it stops at the first failed chunk, or
  // when the run stops. No chunk begins after that, and the requests and
  // pauses under way end at once.
  const base::StopSignal& stop() const { return stop_; }

  // Sends |chunks| in their order, each sender taking the next one when it
  // is done with one, and returns once every thread has ended. The first
  // chunk that fails stops the others: its number goes to |failed| (0 when
  // none failed) and what became of it is returned; the failures that its
  // stop caused on other connections are not told. Chunks acknowledged
  // while the others stop are still told.
  ChunkSent Run(const std::vector<int>& chunks,
                const std::vector<ChunkSender*>& senders, int* failed);

 private:
  enum class Kind { kLine, kDone };
  struct Event {
    Kind kind = Kind::kDone;
    int n = 0;
    std::string text;  // the line, or the acknowledged chunk's SHA-1
  };

  void Work(ChunkSender* sender);
  void Post(Event event);
  void Fail(int n, ChunkSent sent);
  bool Tell();

  ChunkEvents* events_;
  base::StopSignal stop_;
  std::mutex mu_;
  std::condition_variable posted_;
  std::deque<Event> queue_;  // guarded by mu_
  const std::vector<int>* chunks_ = nullptr;
  size_t next_ = 0;     // guarded by mu_
  size_t running_ = 0;  // threads not ended yet; guarded by mu_
  int failed_ = 0;      // the chunk whose failure stopped the others
  ChunkSent failure_;   // guarded by mu_
};

// What every chunk of one file goes with.
struct ChunkJob {
  std::string path;  // the local file
  int64_t size = 0;
  ChunkPlan plan;
  RemoteUrl session;  // the upload folder
  webdav::Headers headers;
  // The bytes a second that every connection draws on; none when null.
  transfer::Bandwidth* budget = nullptr;
};

struct ParallelResult {
  int failed = 0;        // the chunk that failed first, 0 when none did
  ChunkSent failure;     // what became of it
  base::Error sha1_err;  // the file could not be read for its SHA-1
};

// Sends |chunks| of |job| over up to |connections| connections with the
// credentials, settings and wiring of |dav|, the job's budget shared among
// them. With |whole| given, the rest of the file past what it hashed is read
// once more, in order, beside the uploads, for the SHA-1 that the assembly
// declares.
ParallelResult SendChunksInParallel(const webdav::Dav& dav, const ChunkJob& job,
                                    const std::vector<int>& chunks,
                                    int64_t connections,
                                    transfer::RunningSha1* whole,
                                    ChunkEvents* events);

}  // namespace nextcloud

#endif  // TARVIK_NEXTCLOUD_PARALLEL_CHUNKS_H_
