#include "webdav/dav.h"

#include <nlohmann/json.hpp>

#include "http/retry.h"
#include "http/url.h"

namespace webdav {

namespace {

// The status page is an optional question: one short try, a small answer.
constexpr std::chrono::seconds kStatusWait{10};
constexpr size_t kMaxStatusPage = size_t{64} * 1024;

bool IsShortRequest(const std::string& method) {
  return method == "MKCOL" || method == "PROPFIND" || method == "DELETE" ||
         method == "HEAD";
}

// The message of a request that got no complete answer: the method and the
// URL as shown, and what happened.
base::Error Failed(const http::Request& request, const Url& url,
                   const http::Failure& failure, const base::Error& err) {
  if (failure.kind == http::FailureKind::kBody) return err;
  return base::Error(request.method + " " + http::MaskPassword(url.shown) +
                     ": " +
                     (failure.text.empty() ? failure.cause : failure.text));
}

// A try that was not sent: the account was refused before it.
http::Try NotSent(const std::string& refusal) {
  http::Try t;
  t.verdict = http::Verdict::kRefused;
  t.err = base::Error(refusal);
  return t;
}

}  // namespace

void Refusal::Refuse(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (text_.empty()) text_ = text;
}

std::string Refusal::Text() const {
  std::lock_guard<std::mutex> lock(mu_);
  return text_;
}

Dav::Dav(std::string user, std::string password, Settings settings,
         Wiring wiring, std::string log_prefix)
    : user_(std::move(user)),
      password_(std::move(password)),
      settings_(settings),
      wiring_(std::move(wiring)),
      log_prefix_(std::move(log_prefix)),
      stop_(wiring_.stop ? wiring_.stop : &never_),
      pauses_(stop_, wiring_.sleeper),
      refusal_(wiring_.refusal ? wiring_.refusal : &own_refusal_) {}

base::Clock* Dav::clock() const {
  return wiring_.clock ? wiring_.clock : &base::SystemClock();
}

Pacer Dav::NewPacer() const {
  return Pacer({settings_.retries, settings_.maintenance_wait}, &pauses_,
               clock(), log_prefix_, wiring_.retry_tally, wiring_.announce);
}

std::unique_ptr<Dav> Dav::With(Settings settings, Wiring wiring) const {
  return std::make_unique<Dav>(user_, password_, settings, std::move(wiring),
                               log_prefix_);
}

http::Sender* Dav::Sender() const {
  return wiring_.sender ? wiring_.sender : &http::Client::Shared();
}

http::Request Dav::Build(const std::string& method, const Url& url) const {
  http::Request r;
  r.method = method;
  r.url = url.wire;
  r.basic_auth = true;
  r.user = user_;
  r.password = password_;
  const TimeLimits& limits = settings_.limits;
  r.limits.connect = limits.connect;
  r.limits.answer = limits.answer;
  r.limits.stall = limits.stall;
  // A file may take longer than any whole-request limit.
  r.limits.total = IsShortRequest(method) ? limits.short_request
                                          : std::chrono::milliseconds(0);
  r.redirects = method == "GET" || method == "HEAD"
                    ? http::Redirects::kFollow
                    : http::Redirects::kKeepMethodSameOrigin;
  r.max_bytes_per_second = settings_.max_bytes_per_second;
  r.interrupted = [stop = stop_] { return stop->Stopped(); };
  return r;
}

// The judgement of one try, by |judge| or else as every WebDAV answer is
// judged; a refusal of the account is kept for every client of the run.
http::Try Dav::Judged(const http::Request& request, const Url& url,
                      const base::Error& err, const http::Failure& failure,
                      const http::Response& response,
                      const http::Judge* judge) {
  http::Try t = judge
                    ? (*judge)(err, failure, response)
                    : JudgeAnswer(request.method, url, err, failure, response);
  if (failure.kind == http::FailureKind::kInterrupted)
    t.verdict = http::Verdict::kFailed;
  // A 503 without a word (the answer to a HEAD has no body) and without a
  // pause asked for may still be maintenance: the server's status page
  // tells.
  if (!err && response.status == 503 && response.body.empty() &&
      t.verdict == http::Verdict::kRetry && t.asked.count() == 0 &&
      StatusSaysMaintenance(url)) {
    t.verdict = http::Verdict::kMaintenance;
    t.cause = "сервер в режиме обслуживания";
    t.asked = std::chrono::seconds(0);
  }
  if (t.verdict == http::Verdict::kRefused) refusal_->Refuse(t.err.Message());
  if (t.err && t.verdict != http::Verdict::kRefused &&
      failure.kind != http::FailureKind::kNone)
    t.err = Failed(request, url, failure, t.err);
  return t;
}

// Whether the status page of the Nextcloud server that |url| belongs to
// says it is in maintenance. One short try, without credentials: the page is
// public, and a wrong password must not count as a failed login once more.
bool Dav::StatusSaysMaintenance(const Url& url) {
  size_t at = url.wire.find("/remote.php/");
  if (at == std::string::npos) return false;
  http::Request request = Build(
      "GET", {url.wire.substr(0, at) + "/status.php", url.shown.substr(0, at)});
  request.basic_auth = false;
  request.limits.total = kStatusWait;
  request.max_kept_body = kMaxStatusPage;
  http::Response response;
  if (Sender()->Send(request, &response)) return false;
  nlohmann::json page = nlohmann::json::parse(response.body, nullptr, false);
  return page.is_object() && page.contains("maintenance") &&
         page["maintenance"] == true;
}

// What the last try of a request leaves for its caller: an error, or a
// complete answer to read.
base::Error Dav::Outcome(const http::Request& request, const Url& url,
                         const http::Try& last, const http::Failure& failure,
                         const http::Response& response) {
  if (last.verdict == http::Verdict::kRefused) return last.err;
  if (last.err && failure.kind != http::FailureKind::kNone) return last.err;
  if (last.err) {
    // The pacer's own reason: a wait that ran out.
    return base::Error(request.method + " " + http::MaskPassword(url.shown) +
                       ": " + last.err.Message());
  }
  if (response.status == 429) {
    // Still refused after the pauses the server asked for.
    std::string text =
        StatusLine(request.method, url, 429) + "\n" + RefusalAdvice(429);
    refusal_->Refuse(text);
    return base::Error(text);
  }
  return base::Error();
}

base::Error Dav::Exchange(const http::Request& request, const Url& url,
                          http::Response* response,
                          const std::function<void()>& before_retry) {
  Pacer pacer = NewPacer();
  http::Failure failure;
  bool first = true;
  http::Try last = http::Retrying(
      &pacer,
      [&] {
        if (std::string refused = refusal_->Text(); !refused.empty())
          return NotSent(refused);
        http::Try t = http::SendOnce(
            Sender(), request, first,
            [&](const base::Error& err, const http::Failure& f,
                const http::Response& r) {
              return Judged(request, url, err, f, r);
            },
            response, &failure);
        first = false;
        return t;
      },
      before_retry);
  return Outcome(request, url, last, failure, *response);
}

base::Error Dav::Mkcol(const Url& url, const Headers& headers,
                       http::Response* response) {
  http::Request request = Build("MKCOL", url);
  request.headers = headers;
  return Exchange(request, url, response);
}

base::Error Dav::Propfind(const Url& url, int depth, PropfindAnswer* answer,
                          const char* properties) {
  *answer = PropfindAnswer();
  http::TextBody body(properties);
  http::Request request = Build("PROPFIND", url);
  request.headers = {{"Depth", std::to_string(depth)},
                     {"Content-Type", "application/xml; charset=utf-8"}};
  request.body = &body;
  request.body_length = body.Length();
  if (depth == 0) request.max_kept_body = kMaxSmallAnswer;
  http::Response response;
  if (base::Error err = Exchange(request, url, &response)) return err;
  answer->status = response.status;
  if (response.status != 207) {
    answer->refusal = RefusalText("PROPFIND", url, response);
    return base::Error();
  }
  if (base::Error err =
          ParseMultistatus(std::move(response.body), &answer->entries))
    return base::Error("PROPFIND " + http::MaskPassword(url.shown) + ": " +
                       err.Message());
  return base::Error();
}

base::Error Dav::Delete(const Url& url, http::Response* response) {
  return Exchange(Build("DELETE", url), url, response);
}

base::Error Dav::Put(const Url& url, http::BodyReader* body, int64_t length,
                     const Headers& headers,
                     const std::function<void()>& before_retry,
                     http::Response* response) {
  http::Request request = Build("PUT", url);
  // The body keeps the rate itself, on the budget that all the connections
  // of the upload share.
  request.max_bytes_per_second = 0;
  request.headers = headers;
  request.body = body;
  request.body_length = length;
  return Exchange(request, url, response, before_retry);
}

http::Try Dav::MoveOnce(const Url& url, const Headers& headers,
                        std::chrono::milliseconds answer_wait,
                        const http::Judge& judge, http::Response* response) {
  if (std::string refused = refusal_->Text(); !refused.empty())
    return NotSent(refused);
  http::Request request = Build("MOVE", url);
  request.headers = headers;
  request.fresh_connection = true;
  request.limits.answer = answer_wait;
  http::Failure failure;
  base::Error err = Sender()->Send(request, response, &failure);
  return Judged(request, url, err, failure, *response, &judge);
}

http::Try Dav::Head(const Url& url, bool with_auth, http::RetryPolicy* pacer,
                    http::Response* response, http::Failure* failure) {
  http::Request request = Build("HEAD", url);
  request.basic_auth = with_auth;
  return http::SendRetrying(
      Sender(), request, pacer,
      [&](const base::Error& err, const http::Failure& f,
          const http::Response& r) { return Judged(request, url, err, f, r); },
      response, failure);
}

base::Error Dav::AskOnce(const Url& url, const Headers& headers,
                         std::chrono::milliseconds total, size_t max_body,
                         http::Response* response) {
  if (std::string refused = refusal_->Text(); !refused.empty())
    return base::Error(refused);
  http::Request request = Build("GET", url);
  request.headers = headers;
  request.limits.total = total;
  request.max_kept_body = max_body;
  http::Failure failure;
  base::Error err = Sender()->Send(request, response, &failure);
  if (err) return Failed(request, url, failure, err);
  return base::Error();
}

http::Try Dav::GetOnce(const Url& url, const Headers& headers,
                       http::BodyWriter* sink, http::Response* response,
                       http::Failure* failure) {
  if (std::string refused = refusal_->Text(); !refused.empty())
    return NotSent(refused);
  http::Request request = Build("GET", url);
  request.headers = headers;
  request.sink = sink;
  return http::SendOnce(
      Sender(), request, true,
      [&](const base::Error& err, const http::Failure& f,
          const http::Response& r) { return Judged(request, url, err, f, r); },
      response, failure);
}

}  // namespace webdav
