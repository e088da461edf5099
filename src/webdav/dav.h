// The one client of a WebDAV server: every request of an upload or a
// download goes through it, with the same credentials, limits, retries and
// rules for what counts as an answer.
//
// What every request gets:
// - the time limits of Options::limits: a connection within 30 s, the
//   answer's headers complete within 60 s of the request's last byte, no
//   byte moving for 2 minutes counts as a cut, and a request without a
//   large body (MKCOL, PROPFIND, DELETE, HEAD) ends after 10 minutes in all;
// - an answer counts only when it is complete (see http::Client), and a
//   body kept in memory is capped (http::kMaxKeptBody);
// - MKCOL, PROPFIND, PUT, MOVE and DELETE follow only 307 and 308 to the
//   same server; GET and HEAD follow redirects, credentials going only to
//   the origin of the request's own URL;
// - transient failures and answers retried as the options allow, each retry
//   announced under the log prefix; a MOVE is sent once, on a new
//   connection, and its caller settles what a failed one means;
// - every failure told in Russian, with the method and the URL as shown.
#ifndef TARVIK_WEBDAV_DAV_H_
#define TARVIK_WEBDAV_DAV_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "http/client.h"
#include "http/retry.h"
#include "webdav/options.h"
#include "webdav/propfind.h"
#include "webdav/retries.h"

namespace webdav {

// A URL as it goes on the wire and as messages show it (names unescaped).
struct Url {
  std::string wire;
  std::string shown;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// The most a small answer may hold, such as the capabilities of a server or
// the properties of one resource: far above what servers write there.
inline constexpr size_t kMaxSmallAnswer = size_t{1} << 20;

// Whether |status| says the request was carried out: 200, 201 or 204.
bool IsDone(long status);

class Dav {
 public:
  // Requests carry Basic credentials |user| and |password|; retries are
  // announced under |log_prefix|.
  Dav(std::string user, std::string password, Options options,
      std::string log_prefix);

  // Each of these returns an error when no complete answer came after the
  // retries; otherwise the caller judges the answer's status.
  base::Error Mkcol(const Url& url, const Headers& headers,
                    http::Response* response);
  // A 207 answer's entries are read; a 207 that is no multistatus fails.
  // The answer of Depth 0 is kept up to kMaxSmallAnswer.
  base::Error Propfind(const Url& url, int depth, PropfindAnswer* answer);
  base::Error Delete(const Url& url, http::Response* response);
  // |before_retry| runs before each retry is announced.
  base::Error Put(const Url& url, http::BodyReader* body, int64_t length,
                  const Headers& headers,
                  const std::function<void()>& before_retry,
                  http::Response* response);
  // One try, on a new connection; the answer is waited for up to
  // |answer_wait| after the request went out, with no stall limit (a server
  // may assemble a large file before it answers).
  base::Error MoveOnce(const Url& url, const Headers& headers,
                       std::chrono::milliseconds answer_wait,
                       http::Response* response, http::Failure* failure);
  // HEAD, with credentials only when |with_auth|, retried by |retries|.
  base::Error Head(const Url& url, bool with_auth, http::RetryPolicy* retries,
                   http::Response* response, http::Failure* failure);
  // A GET of a small answer kept in memory (at most kMaxSmallAnswer),
  // under the limits of MKCOL and PROPFIND, retried as the options allow.
  base::Error GetSmall(const Url& url, const Headers& headers,
                       http::Response* response);
  // One try of a GET whose 2xx body goes to |sink|; |first| is false for a
  // try after a failed one.
  http::Try GetOnce(const Url& url, const Headers& headers,
                    http::BodyWriter* sink, http::Response* response,
                    http::Failure* failure);

  // The retries of one request, as the options allow.
  Retries NewRetries() const;
  // A client with the same credentials and log prefix, whose requests go
  // with |options| instead (another connection, its own share of the rate).
  std::unique_ptr<Dav> WithOptions(Options options) const {
    return std::make_unique<Dav>(user_, password_, std::move(options),
                                 log_prefix_);
  }
  const Options& options() const { return options_; }
  base::Sleeper* sleeper() const;

 private:
  http::Request Build(const std::string& method, const Url& url) const;
  http::Sender* Sender() const;
  base::Error Exchange(const http::Request& request, const Url& url,
                       http::Response* response,
                       const std::function<void()>& before_retry = {});

  std::string user_;
  std::string password_;
  Options options_;
  std::string log_prefix_;
  mutable base::SystemSleeper system_sleeper_;
};

}  // namespace webdav

#endif  // TARVIK_WEBDAV_DAV_H_
