#include "http/client.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace http {
namespace {

TEST(EscapePathSegment, KeepsUnreservedAndEncodesTheRest) {
  EXPECT_EQ(EscapePathSegment("DB_backups-1.2~x"), "DB_backups-1.2~x");
  EXPECT_EQ(EscapePathSegment("a b#c%d?e/f"), "a%20b%23c%25d%3Fe%2Ff");
  EXPECT_EQ(EscapePathSegment("база"), "%D0%B1%D0%B0%D0%B7%D0%B0");
  EXPECT_EQ(EscapePathSegment(""), "");
}

TEST(Response, HeaderIgnoresCaseAndTakesTheFirstValue) {
  Response r;
  r.headers = {{"Server", "Apache/2.4.57 (Win64)"}, {"server", "other"}};
  EXPECT_EQ(r.Header("SERVER"), "Apache/2.4.57 (Win64)");
  EXPECT_TRUE(r.HasHeader("server"));
  EXPECT_EQ(r.Header("Location"), "");
  EXPECT_FALSE(r.HasHeader("Location"));
}

TEST(Send, AUrlThatIsNoneIsABadRequest) {
  Client client;
  Response response;
  Failure failure;
  Request request;
  request.url = "http://[bad";
  EXPECT_TRUE(client.Send(request, &response, &failure));
  EXPECT_EQ(failure.kind, FailureKind::kBadRequest);
  EXPECT_FALSE(failure.Transient());
}

#ifndef _WIN32
// A socket listening on 127.0.0.1, on a port the system picks.
int ListenOnLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
  EXPECT_EQ(listen(fd, 4), 0);
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  *port = ntohs(address.sin_port);
  return fd;
}

// A TCP listener on 127.0.0.1 that never accepts: the system completes the
// connection, and nothing is ever said on it.
class SilentListener {
 public:
  SilentListener() { fd_ = ListenOnLoopback(&port_); }
  ~SilentListener() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(Send, AStalledTlsHandshakeEndsAtItsOwnLimitAndMayBeRetried) {
  SilentListener server;
  Client client;
  Request request;
  request.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  request.limits.connect = std::chrono::seconds(30);
  request.limits.handshake = std::chrono::milliseconds(300);
  Response response;
  Failure failure;
  EXPECT_TRUE(client.Send(request, &response, &failure));
  EXPECT_EQ(failure.kind, FailureKind::kHandshakeTimeout);
  EXPECT_EQ(failure.cause, "TLS handshake timeout");
  EXPECT_TRUE(failure.Transient());
}

// Answers one connection on 127.0.0.1 with |answer|, after the request's
// headers, and then keeps it open without a word until it is destroyed.
class OneAnswer {
 public:
  explicit OneAnswer(std::string answer) : answer_(std::move(answer)) {
    fd_ = ListenOnLoopback(&port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~OneAnswer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    done_.notify_all();
    shutdown(fd_, SHUT_RDWR);  // ends an accept still waiting
    thread_.join();
    close(fd_);
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/f.bak";
  }

 private:
  void Serve() {
    int peer = accept(fd_, nullptr, nullptr);
    if (peer < 0) return;
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(peer, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    send(peer, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [this] { return stop_; });
    close(peer);
  }

  std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable done_;
  bool stop_ = false;
};

// Keeps what a sink is told, in order.
class RecordingSink : public BodyWriter {
 public:
  void Begin(const Response& head, base::Error*) override {
    events += "begin " + std::to_string(head.status) + " " +
              std::to_string(head.content_length) + " " + head.Header("ETag") +
              ";";
  }
  void Write(const char* data, size_t size, base::Error*) override {
    events += "write " + std::string(data, size) + ";";
  }
  std::string events;
};

TEST(Send, TheSinkHearsOfTheAnswerBeforeItsBody) {
  OneAnswer server(
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nETag: \"e1\"\r\n\r\nhello");
  Client client;
  RecordingSink sink;
  Request request;
  request.url = server.url();
  request.sink = &sink;
  Response response;
  EXPECT_FALSE(client.Send(request, &response));
  EXPECT_EQ(sink.events, "begin 200 5 \"e1\";write hello;");
}

TEST(Send, ABodyThatStopsComingIsAStallAndMayBeRetried) {
  OneAnswer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
  Client client;
  RecordingSink sink;
  Request request;
  request.url = server.url();
  request.sink = &sink;
  request.limits.stall = std::chrono::seconds(1);
  Response response;
  Failure failure;
  EXPECT_TRUE(client.Send(request, &response, &failure));
  EXPECT_EQ(failure.kind, FailureKind::kStalled) << failure.cause;
  EXPECT_TRUE(failure.Transient());
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(sink.events, "begin 200 100 ;write part;");
}

TEST(Send, AnInterruptionEndsTheRequestAndIsNotRetried) {
  OneAnswer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
  Client client;
  RecordingSink sink;
  bool interrupted = false;
  Request request;
  request.url = server.url();
  request.sink = &sink;
  request.interrupted = [&] {
    // Asked again and again while nothing comes: the user presses Ctrl+C.
    bool now = interrupted;
    interrupted = !sink.events.empty();
    return now;
  };
  Response response;
  Failure failure;
  base::Error err = client.Send(request, &response, &failure);
  ASSERT_TRUE(err);
  EXPECT_EQ(failure.kind, FailureKind::kInterrupted);
  EXPECT_EQ(failure.cause, "interrupted");
  EXPECT_FALSE(failure.Transient());
}

TEST(Send, ARefusedConnectionMayBeRetried) {
  int port;
  {
    SilentListener closed;
    port = closed.port();
  }
  Client client;
  Response response;
  Failure failure;
  Request request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_TRUE(client.Send(request, &response, &failure));
  EXPECT_EQ(failure.kind, FailureKind::kConnect);
  EXPECT_TRUE(failure.Transient());
}
#endif

}  // namespace
}  // namespace http
