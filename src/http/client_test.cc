#include "http/client.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <string>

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
  EXPECT_TRUE(client.Send({.url = "http://[bad"}, &response, &failure));
  EXPECT_EQ(failure.kind, FailureKind::kBadRequest);
  EXPECT_FALSE(failure.Transient());
}

#ifndef _WIN32
// A TCP listener on 127.0.0.1 that never accepts: the system completes the
// connection, and nothing is ever said on it.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
    listen(fd_, 4);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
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

TEST(Send, ARefusedConnectionMayBeRetried) {
  int port;
  {
    SilentListener closed;
    port = closed.port();
  }
  Client client;
  Response response;
  Failure failure;
  EXPECT_TRUE(
      client.Send({.url = "http://127.0.0.1:" + std::to_string(port) + "/"},
                  &response, &failure));
  EXPECT_EQ(failure.kind, FailureKind::kConnect);
  EXPECT_TRUE(failure.Transient());
}
#endif

}  // namespace
}  // namespace http
