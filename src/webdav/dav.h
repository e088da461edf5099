// The one client of a WebDAV server: every request of an upload or a
// download goes through it, with the same credentials, limits, retries and
// rules for what counts as an answer.
//
// What every request gets:
// - the time limits of Settings::limits: a connection within 30 s, the
//   answer's headers complete within 60 s of the request's last byte, no
//   byte moving for 2 minutes counts as a cut, and a request without a
//   large body (MKCOL, PROPFIND, DELETE, HEAD) ends after 10 minutes in all;
// - an answer counts only when it is complete (see http::Client), and a
//   body kept in memory is capped (http::kMaxKeptBody);
// - MKCOL, PROPFIND, PUT, MOVE and DELETE follow only 307 and 308 to the
//   same server; GET and HEAD follow redirects, credentials going only to
//   the origin of the request's own URL;
// - one judgement of what a try came to (JudgeAnswer), and a Pacer for the
//   tries after a transient one, each announced under the log prefix; a
//   MOVE is sent once, on a new connection, and its caller settles what a
//   failed one means;
// - the run's stop signal, asked while it runs and in every pause;
// - once the server refused the account (a 401), no request of the run is
//   sent any more;
// - every failure told in Russian, with the method and the URL as shown.
#ifndef TARVIK_WEBDAV_DAV_H_
#define TARVIK_WEBDAV_DAV_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/stop_signal.h"
#include "http/client.h"
#include "http/retry.h"
#include "webdav/answers.h"
#include "webdav/pacer.h"
#include "webdav/propfind.h"
#include "webdav/settings.h"

namespace webdav {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The most a small answer may hold, such as the capabilities of a server or
// the properties of one resource: far above what servers write there.
inline constexpr size_t kMaxSmallAnswer = size_t{1} << 20;

// The server's refusal of the account, shared by every client of a run:
// after the first, no request is sent.
class Refusal {
 public:
  // The first refusal's text is kept; later ones are the same story.
  void Refuse(const std::string& text);
  // The first refusal's text, or empty while there was none.
  std::string Text() const;

 private:
  mutable std::mutex mu_;
  std::string text_;  // guarded by mu_
};

// What the requests of a run are wired to, for as long as its clients live.
struct Wiring {
  // What sends the requests; the run's shared client when null.
  http::Sender* sender = nullptr;
  // Asked while every request and pause runs: stopped, it ends them at once.
  const base::StopSignal* stop = nullptr;
  // A test's own sleeper; else pauses wait on |stop|.
  base::Sleeper* sleeper = nullptr;
  // What waits are measured on; the system's when null.
  base::Clock* clock = nullptr;
  // Counts every retry made, when set.
  std::atomic<int64_t>* retry_tally = nullptr;
  // Where the lines that announce a retry or a wait go; the log when unset.
  // A request sent on another thread hands them to the thread that writes.
  std::function<void(const std::string& line)> announce = {};
  // Shared by the clients of a run; each client keeps its own when null.
  Refusal* refusal = nullptr;
};

class Dav {
 public:
  // Requests carry Basic credentials |user| and |password|; announcements
  // go under |log_prefix|.
  Dav(std::string user, std::string password, Settings settings, Wiring wiring,
      std::string log_prefix);

  // Each of these returns an error when no complete answer came after the
  // retries, or the account was refused; otherwise the caller judges the
  // answer's status.
  base::Error Mkcol(const Url& url, const Headers& headers,
                    http::Response* response);
  // A 207 answer's entries are read; a 207 that is no multistatus fails.
  // |body| names the properties asked for. The answer of Depth 0 is kept
  // up to kMaxSmallAnswer.
  base::Error Propfind(const Url& url, int depth, PropfindAnswer* answer,
                       const char* body = kPropfindBody);
  base::Error Delete(const Url& url, http::Response* response);
  // |before_retry| runs before each retry is announced. |body| keeps the
  // rate limit itself, on the budget of the whole upload: the request
  // carries none.
  base::Error Put(const Url& url, http::BodyReader* body, int64_t length,
                  const Headers& headers,
                  const std::function<void()>& before_retry,
                  http::Response* response);
  // One MOVE, on a new connection, whose answer is judged by |judge|; the
  // answer's headers are waited for up to |answer_wait| after the request
  // went out (a server may assemble a large file before it answers), its
  // body under the stall rule as every body.
  http::Try MoveOnce(const Url& url, const Headers& headers,
                     std::chrono::milliseconds answer_wait,
                     const http::Judge& judge, http::Response* response);
  // HEAD, with credentials only when |with_auth|, under |pacer|.
  http::Try Head(const Url& url, bool with_auth, http::RetryPolicy* pacer,
                 http::Response* response, http::Failure* failure);
  // One try of a GET of a small answer kept in memory (at most
  // |max_body|), that must come within |total|: an optional question.
  base::Error AskOnce(const Url& url, const Headers& headers,
                      std::chrono::milliseconds total, size_t max_body,
                      http::Response* response);
  // One try of a GET whose 2xx body goes to |sink|.
  http::Try GetOnce(const Url& url, const Headers& headers,
                    http::BodyWriter* sink, http::Response* response,
                    http::Failure* failure);

  // The tries of one request, as the settings allow.
  Pacer NewPacer() const;
  // A client with the same credentials and log prefix, whose requests go
  // with |settings| and |wiring| instead (another connection).
  std::unique_ptr<Dav> With(Settings settings, Wiring wiring) const;
  // Whether the server refused the account; its text then.
  std::string Refused() const { return refusal_->Text(); }

  const Settings& settings() const { return settings_; }
  const Wiring& wiring() const { return wiring_; }
  // Where the pauses of this client's requests are slept.
  base::Sleeper* sleeper() { return &pauses_; }
  base::Clock* clock() const;
  const base::StopSignal& stop() const { return *stop_; }

 private:
  http::Request Build(const std::string& method, const Url& url) const;
  bool StatusSaysMaintenance(const Url& url);
  http::Sender* Sender() const;
  http::Try Judged(const http::Request& request, const Url& url,
                   const base::Error& err, const http::Failure& failure,
                   const http::Response& response,
                   const http::Judge* judge = nullptr);
  base::Error Exchange(const http::Request& request, const Url& url,
                       http::Response* response,
                       const std::function<void()>& before_retry = {});
  base::Error Outcome(const http::Request& request, const Url& url,
                      const http::Try& last, const http::Failure& failure,
                      const http::Response& response);

  std::string user_;
  std::string password_;
  Settings settings_;
  Wiring wiring_;
  std::string log_prefix_;
  base::StopSignal never_;  // the stop of a client wired to none
  const base::StopSignal* stop_;
  mutable base::StopSleeper pauses_;
  Refusal own_refusal_;
  Refusal* refusal_;
};

}  // namespace webdav

#endif  // TARVIK_WEBDAV_DAV_H_
