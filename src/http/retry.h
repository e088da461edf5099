// Trying a request again after a failure that may pass. The loop is one for
// every client of the program; each peer brings one function that judges
// what a try came to, and a policy that says how often to try again and how
// long to pause before it.
#ifndef TARVIK_HTTP_RETRY_H_
#define TARVIK_HTTP_RETRY_H_

#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"
#include "http/client.h"

namespace http {

// Answers a later try may pass: 408, 423, 425, 429, 500, 502, 503, 504.
bool IsTransientStatus(long status);

// The pause a server asks for with "Retry-After: <seconds>", at most
// |bound|; zero when it asks for none, or gives a date instead.
std::chrono::seconds RetryAfter(const Response& response,
                                std::chrono::seconds bound);

// "сервер ответил кодом N".
std::string StatusCause(long status);

// What a try came to, as the rules of its peer judge it.
enum class Verdict {
  kDone,         // a complete answer, for the caller to read
  kFailed,       // no use trying again
  kRetry,        // may pass when sent again after a pause
  kMaintenance,  // the server is down for maintenance: ask again later
  kLocked,       // someone else holds a lock on it: ask again later
  kBusy,         // the server may still be doing the work: look first
  kRefused,      // the server refuses the account: no request may follow
};

struct Try {
  // Why the try did not end in an answer to read; with kRetry and the other
  // waits, the reason to give when no further try is allowed.
  base::Error err;
  Verdict verdict = Verdict::kDone;
  // What the announcement of another try names as its reason.
  std::string cause;
  // The pause the server asked for.
  std::chrono::seconds asked{0};

  // Another try, later, may pass.
  bool Transient() const {
    return verdict == Verdict::kRetry || verdict == Verdict::kMaintenance ||
           verdict == Verdict::kLocked || verdict == Verdict::kBusy;
  }
};

// The judgement of one try of a request: |err| and |failure| when no
// complete answer came, else |response|.
using Judge = std::function<Try(const base::Error& err, const Failure& failure,
                                const Response& response)>;

// The usual judgement: a failure that may pass (Failure::Transient) and an
// answer with a transient status are retried, any other failure fails, and
// every other answer is done.
Try JudgeTransient(const base::Error& err, const Failure& failure,
                   const Response& response);

// When another try is made, and how long before it.
class RetryPolicy {
 public:
  virtual ~RetryPolicy() = default;
  // After a try whose verdict is transient: false when no try is left (the
  // policy may then put its own reason in |last->err|); otherwise pauses
  // for the next try and returns true.
  virtual bool Again(Try* last) = 0;
};

// Runs |attempt| until a try is not transient or |policy| allows no more,
// and returns the last try. |before_retry|, when given, runs before each
// further try is announced.
Try Retrying(RetryPolicy* policy, const std::function<Try()>& attempt,
             const std::function<void()>& before_retry = {});

// One try of |request|, judged by |judge|. The body is started afresh for
// every try but the first.
Try SendOnce(Sender* sender, const Request& request, bool first,
             const Judge& judge, Response* response, Failure* failure);

// Sends |request| under |policy| and |judge|, and returns the last try:
// its error when it failed, with |failure| telling its kind; otherwise
// |response| holds the last complete answer, which may still be a transient
// one when every retry is spent.
Try SendRetrying(Sender* sender, const Request& request, RetryPolicy* policy,
                 const Judge& judge, Response* response, Failure* failure,
                 const std::function<void()>& before_retry = {});

}  // namespace http

#endif  // TARVIK_HTTP_RETRY_H_
