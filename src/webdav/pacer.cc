/*
 * Pacer decides, after each failed try, whether a request is tried again and sleeps the pause
 * before it. Again sends each verdict down one of three paths, and each path has its own bound:
 * Retry alone counts against the retries allowed, while the maintenance and lock waits are bounded
 * by time read on the clock since their first wait. Each pause is announced through announce_ when
 * set, otherwise logged under the prefix.
 */
#include "webdav/pacer.h"

#include <algorithm>

#include "logger/logger.h"

namespace webdav {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Lock pauses double from 5 s and stop growing here: 5, 10, 20, 40, 80, 160, then 300 s each.
constexpr seconds kMaxLockPause{300};

std::string Minutes(minutes span) {
  return std::to_string(span.count()) + " мин";
}

}  // namespace

Pacer::Pacer(Rules rules, base::Sleeper* sleeper, base::Clock* clock,
             std::string log_prefix, std::atomic<int64_t>* tally,
             std::function<void(const std::string&)> announce)
    : rules_(rules),
      sleeper_(sleeper),
      clock_(clock),
      log_prefix_(std::move(log_prefix)),
      tally_(tally),
      announce_(std::move(announce)) {}

// Any other verdict ends the tries and leaves last->err as it was.
bool Pacer::Again(http::Try* last) {
  switch (last->verdict) {
    case http::Verdict::kRetry:
      return Retry(last);
    case http::Verdict::kMaintenance:
      return WaitForMaintenance(last);
    case http::Verdict::kLocked:
      return WaitForLock(last);
    default:
      return false;
  }
}

void Pacer::Tell(const std::string& line) {
  if (announce_)
    announce_(line);
  else
    logger::LogOutput(line, log_prefix_);
}

// The time since the first wait of its kind, which starts now when |since|
// is unset.
milliseconds Pacer::Waited(std::optional<base::Clock::TimePoint>* since) {
  // On the first call the start is set from the clock, so the wait measured is about zero.
  if (!*since) *since = clock_->Now();
  return duration_cast<milliseconds>(clock_->Now() - **since);
}

bool Pacer::Retry(http::Try* last) {
  if (made_ >= rules_.retries) return false;
  seconds pause = kMaxPause;
  // Pauses for made_ 0 to 5 are 1, 2, 4, 8, 16, 32 s; from the seventh retry on they are
  // kMaxPause. A pause the server asked for replaces this, still capped: 600 s becomes 60 s.
  if (made_ < 6) pause = seconds(int64_t{1} << made_);
  if (last->asked.count() > 0) pause = std::min(last->asked, kMaxPause);
  ++made_;
  if (tally_) ++*tally_;
  Tell("Временная ошибка: " + last->cause + ". Повтор " +
       std::to_string(made_) + " из " + std::to_string(rules_.retries) +
       " через " + std::to_string(pause.count()) + " с");
  sleeper_->SleepFor(pause);
  return true;
}

bool Pacer::WaitForMaintenance(http::Try* last) {
  const minutes limit = rules_.maintenance_wait;
  const bool first = !maintenance_since_;
  const milliseconds waited = Waited(&maintenance_since_);
  // A limit of 0 fails at the first look, with no sleep and no announcement.
  if (limit.count() == 0 || waited >= limit) {
    last->err = base::Error(
        limit.count() == 0
            ? std::string("сервер в режиме обслуживания (код 503); ожидание "
                          "отключено (--maintenance-wait 0)")
            : "сервер в режиме обслуживания дольше " + Minutes(limit) +
                  " (--maintenance-wait)");
    return false;
  }
  if (first) {
    Tell("Сервер в режиме обслуживания: ждём до " + Minutes(limit) +
         ", повторяя запрос раз в минуту");
  }
  // The last pause is trimmed, so the total time waited never passes the limit.
  sleeper_->SleepFor(std::min<milliseconds>(kMaintenanceLook, limit - waited));
  return true;
}

bool Pacer::WaitForLock(http::Try* last) {
  const milliseconds waited = Waited(&locked_since_);
  if (waited >= kLockWait) {
    last->err = base::Error("файл на сервере заблокирован (код 423) дольше " +
                            Minutes(kLockWait));
    return false;
  }
  // Lock waits never touch made_, so they spend none of the retries.
  seconds pause = lock_pause_;
  lock_pause_ = std::min(lock_pause_ * 2, kMaxLockPause);
  Tell("Файл на сервере заблокирован (код 423), повторим через " +
       std::to_string(pause.count()) + " с; ждём до " + Minutes(kLockWait));
  // The trim makes the pauses add up to exactly kLockWait: after 5+10+20+40+80+160 = 315 s, ten
  // pauses of 300 s reach 3315 s, and the last one is cut to 285 s.
  sleeper_->SleepFor(std::min<milliseconds>(pause, kLockWait - waited));
  return true;
}

}  // namespace webdav
