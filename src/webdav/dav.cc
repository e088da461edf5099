#include "webdav/dav.h"

#include "http/retry.h"
#include "http/url.h"

namespace webdav {

namespace {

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

}  // namespace

bool IsDone(long status) {
  return status == 200 || status == 201 || status == 204;
}

Dav::Dav(std::string user, std::string password, Options options,
         std::string log_prefix)
    : user_(std::move(user)),
      password_(std::move(password)),
      options_(std::move(options)),
      log_prefix_(std::move(log_prefix)) {}

base::Sleeper* Dav::sleeper() const {
  return options_.sleeper ? options_.sleeper : &system_sleeper_;
}

Retries Dav::NewRetries() const {
  return Retries(options_.retries, sleeper(), log_prefix_, options_.retry_tally,
                 options_.announce);
}

http::Sender* Dav::Sender() const {
  return options_.sender ? options_.sender : &http::Client::Shared();
}

http::Request Dav::Build(const std::string& method, const Url& url) const {
  http::Request r;
  r.method = method;
  r.url = url.wire;
  r.basic_auth = true;
  r.user = user_;
  r.password = password_;
  const Limits& limits = options_.limits;
  r.limits.connect = limits.connect;
  r.limits.answer = limits.answer;
  r.limits.stall = limits.stall;
  // A file may take longer than any whole-request limit.
  r.limits.total = IsShortRequest(method) ? limits.short_request
                                          : std::chrono::milliseconds(0);
  r.redirects = method == "GET" || method == "HEAD"
                    ? http::Redirects::kFollow
                    : http::Redirects::kKeepMethodSameOrigin;
  r.max_bytes_per_second = options_.max_bytes_per_second;
  r.interrupted = options_.interrupted;
  return r;
}

base::Error Dav::Exchange(const http::Request& request, const Url& url,
                          http::Response* response,
                          const std::function<void()>& before_retry) {
  Retries retries = NewRetries();
  http::Failure failure;
  base::Error err = http::SendRetrying(Sender(), request, &retries, response,
                                       &failure, before_retry);
  if (err) return Failed(request, url, failure, err);
  return base::Error();
}

base::Error Dav::Mkcol(const Url& url, const Headers& headers,
                       http::Response* response) {
  http::Request request = Build("MKCOL", url);
  request.headers = headers;
  return Exchange(request, url, response);
}

base::Error Dav::Propfind(const Url& url, int depth, PropfindAnswer* answer) {
  *answer = PropfindAnswer();
  http::TextBody body(kPropfindBody);
  http::Request request = Build("PROPFIND", url);
  request.headers = {{"Depth", std::to_string(depth)},
                     {"Content-Type", "application/xml; charset=utf-8"}};
  request.body = &body;
  request.body_length = body.Length();
  if (depth == 0) request.max_kept_body = kMaxSmallAnswer;
  http::Response response;
  if (base::Error err = Exchange(request, url, &response)) return err;
  answer->status = response.status;
  if (response.status != 207) return base::Error();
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
  request.headers = headers;
  request.body = body;
  request.body_length = length;
  return Exchange(request, url, response, before_retry);
}

base::Error Dav::MoveOnce(const Url& url, const Headers& headers,
                          std::chrono::milliseconds answer_wait,
                          http::Response* response, http::Failure* failure) {
  http::Request request = Build("MOVE", url);
  request.headers = headers;
  request.fresh_connection = true;
  request.limits.answer = answer_wait;
  request.limits.stall = std::chrono::seconds(0);
  if (base::Error err = Sender()->Send(request, response, failure))
    return Failed(request, url, *failure, err);
  return base::Error();
}

base::Error Dav::Head(const Url& url, bool with_auth,
                      http::RetryPolicy* retries, http::Response* response,
                      http::Failure* failure) {
  http::Request request = Build("HEAD", url);
  request.basic_auth = with_auth;
  base::Error err =
      http::SendRetrying(Sender(), request, retries, response, failure);
  if (err) return Failed(request, url, *failure, err);
  return base::Error();
}

base::Error Dav::GetSmall(const Url& url, const Headers& headers,
                          http::Response* response) {
  http::Request request = Build("GET", url);
  request.headers = headers;
  request.limits.total = options_.limits.short_request;
  request.max_kept_body = kMaxSmallAnswer;
  return Exchange(request, url, response);
}

http::Try Dav::GetOnce(const Url& url, const Headers& headers,
                       http::BodyWriter* sink, http::Response* response,
                       http::Failure* failure) {
  http::Request request = Build("GET", url);
  request.headers = headers;
  request.sink = sink;
  http::Try t = http::SendOnce(Sender(), request, true, response, failure);
  if (t.err) t.err = Failed(request, url, *failure, t.err);
  return t;
}

}  // namespace webdav
