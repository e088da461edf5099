#include "nextcloud/parallel_chunks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "platform/platform.h"
#include "support/loopback_server.h"
#include "support/scratch_folder.h"
#include "transfer/file_sha1.h"

namespace nextcloud {
namespace {

// Records what the starting thread hears, and on which thread.
class Heard : public ChunkEvents {
 public:
  void Acknowledged(int n, const std::string& sha1) override {
    EXPECT_EQ(std::this_thread::get_id(), starter_);
    acknowledged[n] = sha1;
  }
  void Announced(const std::string& line) override {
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
  while (run.stop().WaitFor(std::chrono::hours(1))) {
  }
}

TEST(ParallelChunks, SendsEveryChunkOnceAndTellsOnTheStartingThread) {
  Heard heard;
  base::StopSignal running;
  ParallelChunks run(&heard, &running);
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
  // Many rounds: whichever thread ends first, the failure told is the one
  // that stopped the others.
  for (int round = 0; round < 20; ++round)
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Heard heard;
      base::StopSignal running;
      ParallelChunks run(&heard, &running);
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
      EXPECT_TRUE(run.stop().Stopped());
      EXPECT_FALSE(running.Stopped());
      EXPECT_EQ(result.status, 403);
      EXPECT_EQ(result.err.Message(), "Ответ сервера: 403");
      // The chunk that failed is the one told, not the one it stopped.
      EXPECT_EQ(failed, failing.started.at(0));
      EXPECT_EQ(slow.started.size() + failing.started.size(), 2u);
      EXPECT_EQ(heard.acknowledged.size(), c.other_acknowledged ? 1u : 0u);
    }
}

// Nothing thrown in a connection's thread ends the process: it is that
// chunk's failure.
TEST(ParallelChunks, AnExceptionInAConnectionIsItsFailure) {
  Heard heard;
  base::StopSignal running;
  ParallelChunks run(&heard, &running);
  FakeSender throwing([](int) -> ChunkSent { throw std::bad_alloc(); });
  int failed = 0;
  ChunkSent result = run.Run({1, 2}, {&throwing}, &failed);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(result.err.Message(), "внутренняя ошибка: std::bad_alloc");
}

// Ctrl+C stops the run: the chunks under way end, none begins.
TEST(ParallelChunks, TheRunsStopEndsTheChunks) {
  Heard heard;
  base::StopSignal running;
  ParallelChunks run(&heard, &running);
  FakeSender waiting([&](int) {
    running.Stop();
    UntilStopped(run);
    ChunkSent sent;
    sent.err = base::Error("прервано");
    return sent;
  });
  int failed = 0;
  run.Run({1, 2, 3}, {&waiting}, &failed);
  EXPECT_EQ(waiting.started, std::vector<int>{1});
}

#ifndef _WIN32
// The whole machinery over two real connections, each on its own thread
// with its own client, beside the thread that hashes the file: what
// ThreadSanitizer looks at.
class OverLoopback : public testing::Test {
 protected:
  // The working folder, where the messages' log files go.
  scratch::WorkingFolder folder_{"parallel"};

  OverLoopback() {
    std::string bytes(4096, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>(i * 7 % 251);
    std::ofstream("db.bak", std::ios::binary) << bytes;
    job_.path = "db.bak";
    job_.size = 4096;
    job_.plan = {.file_size = 4096, .chunk_size = 1024, .count = 4};
  }

  ParallelResult Send(loopback::ScriptedServer* server, Heard* heard,
                      transfer::RunningSha1* whole) {
    job_.session = RemoteUrl::At(server->origin() + "/uploads/u/s");
    webdav::Dav dav("u", "p", webdav::Settings(), wiring_, "[Тест]");
    return SendChunksInParallel(dav, job_, {1, 2, 3, 4}, 2, whole, heard);
  }

  static loopback::ScriptedServer::Step Answer(int status) {
    return {"HTTP/1.1 " + std::to_string(status) +
                " X\r\nContent-Length: 0\r\n\r\n",
            true};
  }

  base::StopSignal running_;
  webdav::Wiring wiring_{.stop = &running_};
  ChunkJob job_;
};

TEST_F(OverLoopback, EveryChunkGoesAndTheFileIsHashedBeside) {
  loopback::ScriptedServer server(
      std::vector<loopback::ScriptedServer::Step>(4, Answer(201)));
  Heard heard;
  transfer::RunningSha1 whole;
  ParallelResult result = Send(&server, &heard, &whole);
  EXPECT_EQ(result.failed, 0);
  EXPECT_FALSE(result.sha1_err);
  EXPECT_EQ(heard.acknowledged.size(), 4u);
  std::string expected;
  ASSERT_FALSE(transfer::FileSha1("db.bak", nullptr, &expected));
  EXPECT_EQ(whole.HexDigest(), expected);
  EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(OverLoopback, ARefusedChunkStopsTheOtherConnection) {
  loopback::ScriptedServer server({Answer(201), Answer(403)});
  Heard heard;
  transfer::RunningSha1 whole;
  ParallelResult result = Send(&server, &heard, &whole);
  EXPECT_NE(result.failed, 0);
  EXPECT_EQ(result.failure.status, 403);
  EXPECT_NE(result.failure.err.Message().find("код ответа 403"),
            std::string::npos)
      << result.failure.err.Message();
  EXPECT_LE(heard.acknowledged.size(), 1u);
  EXPECT_FALSE(running_.Stopped());
}
#endif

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
