// Trying a request again after a failure that may pass. The loop is one for
// every client of the program; each brings its own policy: how many tries,
// how long the pauses are, what it tells the user.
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

// What one try came to.
struct Try {
  // The try failed: no complete answer, or the caller's own reason.
  base::Error err;
  // Another try may pass.
  bool transient = false;
  // What a retry announces as its reason.
  std::string cause;
  // The pause the server asked for.
  std::chrono::seconds asked{0};
};

// When another try is made, and how long before it.
class RetryPolicy {
 public:
  virtual ~RetryPolicy() = default;
  // After a transient try that |cause| describes: false when no try is
  // left; otherwise waits for the next one and returns true.
  virtual bool Again(const std::string& cause, std::chrono::seconds asked) = 0;
};

// Runs |attempt| until a try is not transient or |policy| allows no more,
// and returns the last try. |before_retry|, when given, runs before each
// retry is announced.
Try Retrying(RetryPolicy* policy, const std::function<Try()>& attempt,
             const std::function<void()>& before_retry = {});

// One try of |request|: a transient failure (Failure::Transient) or a
// complete answer with a transient status is transient. The body is started
// afresh for every try but the first.
Try SendOnce(Sender* sender, const Request& request, bool first,
             Response* response, Failure* failure);

// Sends |request| under |policy|. Returns the error of the last failure,
// with |failure| telling its kind; otherwise |response| holds the last
// complete answer, which may still be a transient one when every retry is
// spent.
base::Error SendRetrying(Sender* sender, const Request& request,
                         RetryPolicy* policy, Response* response,
                         Failure* failure,
                         const std::function<void()>& before_retry = {});

}  // namespace http

#endif  // TARVIK_HTTP_RETRY_H_
