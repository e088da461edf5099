// HTTP servers on 127.0.0.1 for unit tests of the clients, speaking raw
// bytes so that they can answer what no well-behaved server would: a
// listener that never says a word, and one that plays a script of answers.
// POSIX only: the Windows build has no such tests.
#ifndef TARVIK_TESTS_SUPPORT_LOOPBACK_SERVER_H_
#define TARVIK_TESTS_SUPPORT_LOOPBACK_SERVER_H_

#ifndef _WIN32

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace loopback {

// A socket listening on 127.0.0.1, on a port the system picks; -1 when
// that failed.
inline int Listen(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// A TCP listener that never accepts: the system completes the connection,
// takes the request into its buffers, and nothing is ever said on it.
class SilentListener {
 public:
  SilentListener() { fd_ = Listen(&port_); }
  ~SilentListener() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port on which nobody listens: a connection to it is refused.
inline int ClosedPort() {
  SilentListener gone;
  return gone.port();
}

// Answers the requests it gets, on whatever connection, with the steps of
// its script in turn: the bytes of a step go out as they are, and the
// connection is closed after them when the step says so. Once the script
// is played, the requests that come are kept waiting without a word until
// the server is destroyed. Every request is recorded as its request line,
// a blank and its body.
class ScriptedServer {
 public:
  struct Step {
    std::string bytes;
    bool close = false;
  };

  explicit ScriptedServer(std::vector<Step> script)
      : script_(std::move(script)) {
    fd_ = Listen(&port_);
    thread_ = std::thread([this] { Serve(); });
  }
  // Every request gets |answer|, the connection kept.
  static std::vector<Step> Always(const std::string& answer, int times) {
    return std::vector<Step>(static_cast<size_t>(times), Step{answer});
  }
  ~ScriptedServer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    done_.notify_all();
    shutdown(fd_, SHUT_RDWR);  // ends an accept still waiting
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (peer_ >= 0) shutdown(peer_, SHUT_RDWR);  // ends a read still waiting
    }
    thread_.join();
    close(fd_);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::string origin() const {
    return "http://127.0.0.1:" + std::to_string(port_);
  }
  std::string url() const { return origin() + "/f.bak"; }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  void Serve() {
    size_t next = 0;
    for (;;) {
      int peer = accept(fd_, nullptr, nullptr);
      if (peer < 0) return;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (stop_) {
          close(peer);
          return;
        }
        peer_ = peer;
      }
      std::string pending;
      for (;;) {
        std::string request;
        if (!ReadRequest(peer, &pending, &request)) break;
        {
          std::lock_guard<std::mutex> lock(mu_);
          requests_.push_back(request);
        }
        if (next == script_.size()) {
          std::unique_lock<std::mutex> lock(mu_);
          done_.wait(lock, [this] { return stop_; });
          peer_ = -1;
          close(peer);
          return;
        }
        const Step& step = script_[next++];
        send(peer, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL);
        if (step.close) break;
      }
      std::lock_guard<std::mutex> lock(mu_);
      peer_ = -1;
      close(peer);
    }
  }

  // Reads one request (headers and a body of its Content-Length) into
  // |request|; false when the connection ended first.
  static bool ReadRequest(int peer, std::string* pending,
                          std::string* request) {
    size_t end;
    while ((end = pending->find("\r\n\r\n")) == std::string::npos)
      if (!Receive(peer, pending)) return false;
    std::string head = pending->substr(0, end + 2);
    // The body is asked for at once rather than after the client's wait.
    if (Lower(head).find("\r\nexpect: 100-continue") != std::string::npos)
      send(peer, kContinue, sizeof(kContinue) - 1, MSG_NOSIGNAL);
    size_t body_length = 0;
    size_t at = Lower(head).find("\r\ncontent-length:");
    if (at != std::string::npos)
      body_length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
    while (pending->size() < end + 4 + body_length)
      if (!Receive(peer, pending)) return false;
    *request = head.substr(0, head.find("\r\n")) + " " +
               pending->substr(end + 4, body_length);
    pending->erase(0, end + 4 + body_length);
    return true;
  }

  static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

  static bool Receive(int peer, std::string* into) {
    char buffer[4096];
    ssize_t n = recv(peer, buffer, sizeof(buffer), 0);
    if (n <= 0) return false;
    into->append(buffer, static_cast<size_t>(n));
    return true;
  }

  static std::string Lower(std::string text) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
  }

  std::vector<Step> script_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable done_;
  bool stop_ = false;
  int peer_ = -1;  // the connection being served
  std::vector<std::string> requests_;
};

}  // namespace loopback

#endif  // _WIN32

#endif  // TARVIK_TESTS_SUPPORT_LOOPBACK_SERVER_H_
