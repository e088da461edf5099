#include "nextcloud/parallel_chunks.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace nextcloud {
namespace {

// Records what the starting thread hears, and on which thread.
class Heard : public ChunkEvents {
 public:
  void Acknowledged(int n, const std::string& sha1) override {
    EXPECT_EQ(std::this_thread::get_id(), starter_);
    acknowledged[n] = sha1;
  }
  void Retrying(const std::string& line) override {
    EXPECT_EQ(std::this_thread::get_id(), starter_);
    retries.push_back(line);
  }
  void Moving(int64_t) override {
    EXPECT_EQ(std::this_thread::get_id(), starter_);
  }

  std::map<int, std::string> acknowledged;
  std::vector<std::string> retries;

 private:
  std::thread::id starter_ = std::this_thread::get_id();
};

// A connection whose chunks end as |send| says, on its own thread.
class FakeSender : public ChunkSender {
 public:
  explicit FakeSender(std::function<ChunkSent(int)> send)
      : send_(std::move(send)) {}
  ChunkSent Send(int n) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      started.push_back(n);
    }
    return send_(n);
  }
  int64_t InFlight() const override { return 0; }

  std::vector<int> started;

 private:
  std::function<ChunkSent(int)> send_;
  std::mutex mu_;
};

ChunkSent Acknowledge(int n) {
  ChunkSent sent;
  sent.sha1 = "sha1 of " + std::to_string(n);
  return sent;
}

// Waits, as a chunk under way does, until the run stops.
void UntilStopped(const ParallelChunks& run) {
  while (!run.Stopped())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(ParallelChunks, SendsEveryChunkOnceAndTellsOnTheStartingThread) {
  Heard heard;
  ParallelChunks run(&heard);
  auto send = [&](int n) {
    if (n == 3) run.Announce("Временная ошибка: повтор");
    return Acknowledge(n);
  };
  FakeSender a(send), b(send), c(send);
  int failed = -1;
  ChunkSent result = run.Run({1, 2, 3, 4, 5, 6, 7}, {&a, &b, &c}, &failed);
  EXPECT_EQ(failed, 0);
  EXPECT_FALSE(result.err);
  std::map<int, std::string> want;
  for (int n = 1; n <= 7; ++n) want[n] = "sha1 of " + std::to_string(n);
  EXPECT_EQ(heard.acknowledged, want);
  EXPECT_EQ(heard.retries,
            std::vector<std::string>{"Временная ошибка: повтор"});
  EXPECT_EQ(a.started.size() + b.started.size() + c.started.size(), 7u);
}

TEST(ParallelChunks, AFailedChunkStopsTheOthers) {
  struct Case {
    const char* name;
    // What the chunk under way on the other connection comes to once the
    // run stops: cut short, or acknowledged just in time.
    bool other_acknowledged;
  } cases[] = {{"cut short", false}, {"acknowledged meanwhile", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Heard heard;
    ParallelChunks run(&heard);
    std::atomic<bool> first_taken = false;
    FakeSender slow([&](int n) {
      first_taken = true;
      UntilStopped(run);
      if (c.other_acknowledged) return Acknowledge(n);
      ChunkSent sent;
      sent.err = base::Error("прервано");
      return sent;
    });
    FakeSender failing([&](int n) {
      while (!first_taken) std::this_thread::yield();
      ChunkSent sent;
      sent.err = base::Error("Ответ сервера: 403");
      sent.status = 403;
      (void)n;
      return sent;
    });
    int failed = 0;
    ChunkSent result = run.Run({1, 2, 3, 4, 5}, {&slow, &failing}, &failed);
    EXPECT_TRUE(run.Stopped());
    EXPECT_EQ(result.status, 403);
    EXPECT_EQ(result.err.Message(), "Ответ сервера: 403");
    // The chunk that failed is the one told, not the one it stopped.
    EXPECT_EQ(failed, failing.started.at(0));
    EXPECT_EQ(slow.started.size() + failing.started.size(), 2u);
    EXPECT_EQ(heard.acknowledged.size(), c.other_acknowledged ? 1u : 0u);
  }
}

TEST(CheckParallel, TakesOneToSixteen) {
  for (int64_t good : {1, 4, 16}) EXPECT_FALSE(CheckParallel(good)) << good;
  for (int64_t bad : {-1, 0, 17, 1000}) {
    base::Error err = CheckParallel(bad);
    ASSERT_TRUE(err) << bad;
    EXPECT_EQ(err.Message(),
              "Неверное число одновременно отправляемых частей --parallel: " +
                  std::to_string(bad) +
                  ". Допустимо от 1 до 16; 1 - отправлять части по одной");
  }
}

// Each connection is left at least 1 KiB/s: a slower body looks dead to
// the server and to our own stall rule.
TEST(ConnectionsForRate, LeavesEachConnectionAKibibyteASecond) {
  struct Case {
    int64_t connections, rate, fed;
  };
  for (const Case& c : {Case{16, 0, 16}, Case{16, 1, 1}, Case{16, 1024, 1},
                        Case{16, 4 * 1024 - 1, 3}, Case{4, 4 * 1024, 4},
                        Case{16, 3 << 20, 16}, Case{1, 1 << 30, 1}}) {
    EXPECT_EQ(ConnectionsForRate(c.connections, c.rate), c.fed)
        << c.connections << " at " << c.rate;
  }
}

}  // namespace
}  // namespace nextcloud
