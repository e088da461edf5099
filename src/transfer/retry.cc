#include "transfer/retry.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"
#include "logger/logger.h"

namespace transfer {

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

std::chrono::seconds RetryAfter(const http::Response& response) {
  std::string value = base::TrimSpace(response.Header("Retry-After"));
  long long seconds = 0;
  auto [end, ec] =
      std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (value.empty() || ec != std::errc() ||
      end != value.data() + value.size() || seconds < 0)
    return std::chrono::seconds(0);
  return std::chrono::seconds(std::min<long long>(seconds, kMaxPause.count()));
}

Retries::Retries(int64_t allowed, base::Sleeper* sleeper, std::string logPrefix,
                 int64_t* tally)
    : allowed_(allowed),
      sleeper_(sleeper),
      log_prefix_(std::move(logPrefix)),
      tally_(tally) {}

bool Retries::Again(const std::string& cause, std::chrono::seconds asked) {
  if (made_ >= allowed_) return false;
  std::chrono::seconds pause = kMaxPause;
  if (made_ < 6) pause = std::chrono::seconds(int64_t{1} << made_);
  if (asked.count() > 0) pause = std::min(asked, kMaxPause);
  pause = std::min(pause, kMaxPause);
  ++made_;
  if (tally_) ++*tally_;
  logger::LogOutput("Временная ошибка: " + cause + ". Повтор " +
                        std::to_string(made_) + " из " +
                        std::to_string(allowed_) + " через " +
                        std::to_string(pause.count()) + " с",
                    log_prefix_);
  sleeper_->SleepFor(pause);
  return true;
}

std::string StatusCause(long status) {
  return "сервер ответил кодом " + std::to_string(status);
}

base::Error SendRetrying(http::Sender* sender, const http::Request& request,
                         Retries* retries, http::Response* response,
                         http::Failure* failure,
                         const std::function<void()>& before_retry) {
  for (int attempt = 0;; ++attempt) {
    if (attempt > 0 && request.body && !request.body->Rewind(0)) {
      failure->kind = http::FailureKind::kBody;
      failure->cause = "the request body cannot be sent again";
      return base::Error(request.method + " " + base::Quote(request.url) +
                         ": " + failure->cause);
    }
    base::Error err = sender->Send(request, response, failure);
    std::string cause;
    std::chrono::seconds asked(0);
    if (err) {
      if (!failure->Transient()) return err;
      cause = failure->cause;
    } else if (IsTransientStatus(response->status)) {
      cause = StatusCause(response->status);
      asked = RetryAfter(*response);
    } else {
      return base::Error();
    }
    if (before_retry) before_retry();
    if (!retries->Again(cause, asked)) return err;
  }
}

}  // namespace transfer
