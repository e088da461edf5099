/*
 * Decides whether a try of a request may be repeated, and runs the repeat loop. SendRetrying runs
 * SendOnce under Retrying. Each try after the first restarts the request body, sends it and hands
 * the outcome to a Judge. Retrying repeats as long as the verdict is transient and the policy
 * grants another try.
 */
#include "http/retry.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"
#include "http/url.h"

namespace http {

bool IsTransientStatus(long status) {
  switch (status) {
    case 408:
    case 423:
    case 425:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

std::chrono::seconds RetryAfter(const Response& response,
                                std::chrono::seconds bound) {
  std::string value = base::TrimSpace(response.Header("Retry-After"));
  long long seconds = 0;
  auto [end, ec] =
      std::from_chars(value.data(), value.data() + value.size(), seconds);
  // A value that is not wholly a non-negative decimal count gives zero. That covers a date, a
  // negative number or one too large for long long. "3600" under a bound of 60 gives 60.
  if (value.empty() || ec != std::errc() ||
      end != value.data() + value.size() || seconds < 0)
    return std::chrono::seconds(0);
  return std::chrono::seconds(std::min<long long>(seconds, bound.count()));
}

std::string StatusCause(long status) {
  return "сервер ответил кодом " + std::to_string(status);
}

Try JudgeTransient(const base::Error& err, const Failure& failure,
                   const Response& response) {
  Try t;
  if (err) {
    t.err = err;
    // A failed send is retried only when its Failure says it may pass. The failure's text is
    // preferred as the cause whenever it has one.
    t.verdict = failure.Transient() ? Verdict::kRetry : Verdict::kFailed;
    t.cause = failure.text.empty() ? failure.cause : failure.text;
  } else if (IsTransientStatus(response.status)) {
    t.verdict = Verdict::kRetry;
    t.cause = StatusCause(response.status);
    t.asked = RetryAfter(response, std::chrono::hours(24));
  }
  return t;
}

Try Retrying(RetryPolicy* policy, const std::function<Try()>& attempt,
             const std::function<void()>& before_retry) {
  for (;;) {
    Try last = attempt();
    if (!last.Transient()) return last;
    // before_retry runs after every transient try, including the one after which the policy allows
    // no more.
    if (before_retry) before_retry();
    if (!policy->Again(&last)) return last;
  }
}

Try SendOnce(Sender* sender, const Request& request, bool first,
             const Judge& judge, Response* response, Failure* failure) {
  *failure = Failure();
  if (!first && request.body && !request.body->Rewind(0)) {
    failure->kind = FailureKind::kBody;
    failure->cause = failure->text = "тело запроса нельзя отправить заново";
    Try t;
    t.verdict = Verdict::kFailed;
    t.err = base::Error(request.method + " " + MaskPassword(request.url) +
                        ": " + failure->text);
    return t;
  }
  base::Error err = sender->Send(request, response, failure);
  return judge(err, *failure, *response);
}

Try SendRetrying(Sender* sender, const Request& request, RetryPolicy* policy,
                 const Judge& judge, Response* response, Failure* failure,
                 const std::function<void()>& before_retry) {
  bool first = true;
  return Retrying(
      policy,
      [&] {
        Try t = SendOnce(sender, request, first, judge, response, failure);
        first = false;
        return t;
      },
      before_retry);
}

}  // namespace http
