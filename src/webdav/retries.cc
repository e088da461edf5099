#include "webdav/retries.h"

#include <algorithm>

#include "logger/logger.h"
#include "platform/interrupts.h"

namespace webdav {

Retries::Retries(int64_t allowed, base::Sleeper* sleeper, std::string logPrefix,
                 int64_t* tally,
                 std::function<void(const std::string&)> announce)
    : allowed_(allowed),
      sleeper_(sleeper),
      log_prefix_(std::move(logPrefix)),
      tally_(tally),
      announce_(std::move(announce)) {}

bool Retries::Again(const std::string& cause, std::chrono::seconds asked) {
  if (made_ >= allowed_) return false;
  std::chrono::seconds pause = kMaxPause;
  if (made_ < 6) pause = std::chrono::seconds(int64_t{1} << made_);
  if (asked.count() > 0) pause = std::min(asked, kMaxPause);
  pause = std::min(pause, kMaxPause);
  ++made_;
  if (tally_) ++*tally_;
  std::string line = "Временная ошибка: " + cause + ". Повтор " +
                     std::to_string(made_) + " из " + std::to_string(allowed_) +
                     " через " + std::to_string(pause.count()) + " с";
  if (announce_)
    announce_(line);
  else
    logger::LogOutput(line, log_prefix_);
  sleeper_->SleepFor(pause);
  return true;
}

void InterruptibleSleeper::SleepFor(std::chrono::milliseconds span) {
  const std::chrono::milliseconds step(200);
  while (span.count() > 0 && !platform::InterruptCatcher::Caught()) {
    inner_->SleepFor(std::min(span, step));
    span -= std::min(span, step);
  }
}

}  // namespace webdav
