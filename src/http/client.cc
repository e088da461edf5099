#include "http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/text.h"
#include "http/curl_transfer.h"
#include "http/curl_url.h"
#include "http/proxy.h"
#include "http/tls.h"
#include "http/url.h"
#include "platform/platform.h"

namespace http {

namespace {

constexpr long kBufferSize = 256L * 1024;
// The smallest buffers libcurl takes.
constexpr long kMinReceiveBufferSize = 1024;
constexpr long kMinSendBufferSize = 16L * 1024;

}  // namespace

struct Client::Impl {
  CURL* curl = nullptr;
  Tls tls;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // Sets up one hop: |url| with |method|, credentials when |with_auth|.
  void Prepare(const std::string& url, const std::string& method,
               bool with_auth, Transfer* t, curl_slist* headers,
               curl_slist* connect_to);
  void SetTls();
  void SetLimits(const Limits& limits, Transfer* t);
  void SetRate(int64_t bytes_per_second);
  void SetMethod(const std::string& method, Transfer* t);
};

void Client::Impl::Prepare(const std::string& url, const std::string& method,
                           bool with_auth, Transfer* t, curl_slist* headers,
                           curl_slist* connect_to) {
  // A reset keeps the live connections; only the options start afresh.
  curl_easy_reset(curl);
  const Request& req = *t->request;
  error_buffer[0] = '\0';
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  SetRate(req.max_bytes_per_second);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  if (req.fresh_connection) curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  SetProxy(curl, url);
  SetTls();
  if (connect_to) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to);
  SetLimits(req.limits, t);

  if (with_auth) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl, CURLOPT_USERNAME, req.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, req.password.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, t);
  SetMethod(method, t);
}

void Client::Impl::SetTls() {
  if (tls.at_least_tls12)
    curl_easy_setopt(curl, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!tls.ca_file.empty())
    curl_easy_setopt(curl, CURLOPT_CAINFO, tls.ca_file.c_str());
  if (!tls.ca_path.empty())
    curl_easy_setopt(curl, CURLOPT_CAPATH, tls.ca_path.c_str());
  if (!tls.client_cert.empty())
    curl_easy_setopt(curl, CURLOPT_SSLCERT, tls.client_cert.c_str());
  if (!tls.client_key.empty())
    curl_easy_setopt(curl, CURLOPT_SSLKEY, tls.client_key.c_str());
  if (tls.skip_verify) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  }
}

void Client::Impl::SetLimits(const Limits& limits, Transfer* t) {
  if (limits.total.count() > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(limits.total.count()));
  // libcurl's connection limit covers the handshake too; the handshake's own
  // limit is kept by OnProgress.
  if (limits.connect.count() > 0)
    curl_easy_setopt(
        curl, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>((limits.connect + limits.handshake).count()));
  if (limits.stall.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(limits.stall.count()));
  }
  if (limits.handshake.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, OnDebug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, t);
  }
  if (limits.handshake.count() > 0 || limits.answer.count() > 0 ||
      t->request->interrupted) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, t);
  }
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, OnReady);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, t);
}

// libcurl keeps the average rate by pausing between buffers: a buffer of a
// small part of a second keeps the bursts small.
void Client::Impl::SetRate(int64_t bytes_per_second) {
  long receive = kBufferSize;
  long send = kBufferSize;
  if (bytes_per_second > 0) {
    receive = static_cast<long>(std::clamp<int64_t>(
        bytes_per_second / 16, kMinReceiveBufferSize, kBufferSize));
    send = static_cast<long>(std::clamp<int64_t>(
        bytes_per_second / 16, kMinSendBufferSize, kBufferSize));
    auto rate = static_cast<curl_off_t>(bytes_per_second);
    curl_easy_setopt(curl, CURLOPT_MAX_SEND_SPEED_LARGE, rate);
    curl_easy_setopt(curl, CURLOPT_MAX_RECV_SPEED_LARGE, rate);
  }
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, receive);
  curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, send);
}

void Client::Impl::SetMethod(const std::string& method, Transfer* t) {
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method == "PUT" || t->send_body) {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    if (method != "PUT")
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(curl, CURLOPT_READDATA, t);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, OnSeek);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, t);
    curl_easy_setopt(
        curl, CURLOPT_INFILESIZE_LARGE,
        static_cast<curl_off_t>(t->send_body ? t->request->body_length : 0));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    if (method != "GET")
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

Client::Client(Tls tls) : impl_(std::make_unique<Impl>()) {
  InitCurl();
  impl_->curl = curl_easy_init();
  impl_->tls = std::move(tls);
}

Client::~Client() {
  if (impl_->curl) curl_easy_cleanup(impl_->curl);
}

Tls Client::SharedTls() {
  Tls tls;
  tls.ca_file = platform::FirstEnv({"CURL_CA_BUNDLE", "SSL_CERT_FILE"});
  tls.ca_setting = "переменной окружения CURL_CA_BUNDLE или SSL_CERT_FILE";
  return tls;
}

Client& Client::Shared() {
  static Client client(SharedTls());
  return client;
}

namespace {

std::string Seconds(std::chrono::milliseconds span) {
  return std::to_string((span.count() + 999) / 1000) + " с";
}

}  // namespace

std::string FailureText(FailureKind kind, const std::string& cause,
                        const Request& request) {
  const Limits& limits = request.limits;
  switch (kind) {
    case FailureKind::kBadRequest:
      return "неверный адрес (" + cause + ")";
    case FailureKind::kConnect:
      return "нет соединения с сервером (" + cause + ")";
    case FailureKind::kHandshakeTimeout:
      return "TLS-соединение не установилось вовремя (" + cause + ")";
    case FailureKind::kCut:
      return "соединение оборвалось (" + cause + ")";
    case FailureKind::kStalled:
      return "за " + std::to_string(limits.stall.count()) +
             " с не пришло ни байта (" + cause + ")";
    case FailureKind::kTimedOut:
      return "запрос не завершился за " + Seconds(limits.total) + " (" + cause +
             ")";
    case FailureKind::kAnswerTimeout:
      return "сервер не ответил за " + Seconds(limits.answer) +
             " после запроса";
    case FailureKind::kTooLarge:
      return "ответ сервера слишком велик: больше " +
             std::to_string(request.max_kept_body) + " байт";
    case FailureKind::kRedirect:
    case FailureKind::kBody:
      return cause;
    case FailureKind::kTls:
      return "ошибка защищённого соединения (" + cause + ")";
    case FailureKind::kInterrupted:
      return "прервано";
    case FailureKind::kNone:
    case FailureKind::kOther:
      break;
  }
  return "ошибка HTTP (" + cause + ")";
}

namespace {

// Whether a redirect of |status| to |next| may be followed under |rule|;
// |why| says why not, quoting the answer's own |location| (|next| is that
// made absolute, and carries the request's credentials when relative).
bool MayFollow(Redirects rule, long status, const Origin& first,
               const std::string& next, const std::string& location,
               std::string* why) {
  if (rule == Redirects::kFollow) return true;
  Origin there;
  std::string normalized, parse_error;
  bool same =
      ParseWireUrl(next, &there, &normalized, &parse_error) && there == first;
  if ((status == 307 || status == 308) && same) return true;
  *why = "сервер перенаправил запрос (код " + std::to_string(status) +
         ", Location: " + MaskPassword(location) + ")";
  return false;
}

}  // namespace

base::Error Client::Send(const Request& request, Response* response,
                         Failure* failure) {
  Failure ignored;
  if (!failure) failure = &ignored;
  *failure = Failure();
  *response = Response();

  const std::string shown = request.method + " " + MaskPassword(request.url);
  auto fail = [&](FailureKind kind, const std::string& cause) {
    failure->kind = kind;
    failure->cause = cause;
    failure->text = FailureText(kind, cause, request);
    return base::Error(shown + ": " + failure->text);
  };
  if (!impl_->curl) return fail(FailureKind::kOther, "libcurl is not usable");
  if (request.url.empty())
    return fail(FailureKind::kBadRequest, "unsupported protocol scheme \"\"");
  Origin first;
  std::string url, why;
  if (!ParseWireUrl(request.url, &first, &url, &why))
    return fail(FailureKind::kBadRequest, why);

  std::string method = request.method;
  Transfer t;
  t.request = &request;
  t.response = response;
  t.send_body = request.body != nullptr;
  const Steady::time_point start = Steady::now();
  base::Error result;
  for (int hop = 0;; ++hop) {
    Origin here;
    std::string hop_url;
    bool same_origin =
        hop == 0 || (ParseWireUrl(url, &here, &hop_url, &why) && here == first);
    if (hop > 0 && t.send_body && !request.body->Rewind(0)) {
      result = fail(FailureKind::kOther,
                    "the request body cannot be sent again after a redirect");
      break;
    }
    response->headers.clear();
    response->body.clear();
    t.status = 0;
    t.redirect = false;
    t.handshaking = t.ready = t.handshake_timed_out = t.interrupted = false;
    t.headers_done = t.sent = t.answer_timed_out = t.too_large = false;
    t.body_sent = 0;
    t.receiving = false;
    t.received = 0;

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
      std::string line = value.empty() ? name + ":" : name + ": " + value;
      headers = curl_slist_append(headers, line.c_str());
    }
    curl_slist* connect_to = nullptr;
    std::string wire_url = url;
    TlsRoute route;
    if (!impl_->tls.server_name.empty() &&
        RouteThroughServerName(url, impl_->tls.server_name, &route)) {
      wire_url = route.url;
      headers = curl_slist_append(headers, route.host_header.c_str());
      connect_to = curl_slist_append(nullptr, route.connect_to.c_str());
    }
    impl_->Prepare(wire_url, method, request.basic_auth && same_origin, &t,
                   headers, connect_to);
    CURLcode rc = curl_easy_perform(impl_->curl);
    curl_slist_free_all(headers);
    curl_slist_free_all(connect_to);
    if (rc == CURLE_OK && !t.headers_done) {
      // libcurl takes an answer that ends before its headers do as complete.
      if (t.status >= 200) response->status = t.status;
      result = fail(FailureKind::kCut,
                    "the answer ended before its headers were complete");
      break;
    }
    if (rc != CURLE_OK) {
      // The status of an answer that was cut off, for the messages.
      if (t.status >= 200) response->status = t.status;
      if (t.callback_error) {
        failure->kind = FailureKind::kBody;
        failure->cause = t.callback_error.Message();
        failure->text = failure->cause;
        result = t.callback_error;
      } else {
        const auto& total = request.limits.total;
        bool total_passed = total.count() > 0 && Steady::now() - start >= total;
        std::string cause = t.interrupted            ? "interrupted"
                            : t.handshake_timed_out  ? "TLS handshake timeout"
                            : impl_->error_buffer[0] ? impl_->error_buffer
                                                     : curl_easy_strerror(rc);
        FailureKind kind = Classify(rc, t, total_passed);
        // The server that failed, for the certificate advice.
        Origin failed;
        std::string failed_url;
        ParseWireUrl(url, &failed, &failed_url, &why);
        std::string advice =
            kind == FailureKind::kTls
                ? CertificateAdvice(rc, cause, failed.host, impl_->tls)
                : std::string();
        result = fail(kind, cause);
        if (!advice.empty()) {
          failure->text = advice + " (" + cause + ")";
          result = base::Error(shown + ": " + failure->text);
        }
      }
      break;
    }
    curl_easy_getinfo(impl_->curl, CURLINFO_RESPONSE_CODE, &response->status);
    char* next = nullptr;
    curl_easy_getinfo(impl_->curl, CURLINFO_REDIRECT_URL, &next);
    if (request.redirects != Redirects::kReturn &&
        IsRedirect(response->status) && next && *next) {
      std::string refused;
      if (!MayFollow(request.redirects, response->status, first, next,
                     response->Header("Location"), &refused)) {
        result = fail(FailureKind::kRedirect, refused);
        break;
      }
      if (hop == kMaxRedirects) {
        result = fail(FailureKind::kRedirect,
                      "больше " + std::to_string(kMaxRedirects) +
                          " перенаправлений подряд");
        break;
      }
      url = next;
      if (response->status == 303 && method != "HEAD") {
        method = "GET";
        t.send_body = false;
      }
      continue;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(impl_->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    response->content_length = length;
    break;
  }
  return result;
}

bool Failure::Transient() const {
  switch (kind) {
    case FailureKind::kConnect:
    case FailureKind::kHandshakeTimeout:
    case FailureKind::kCut:
    case FailureKind::kStalled:
    case FailureKind::kAnswerTimeout:
      return true;
    default:
      return false;
  }
}

size_t TextBody::Read(char* buffer, size_t size, base::Error*) {
  size_t n = std::min(size, text_.size() - at_);
  std::memcpy(buffer, text_.data() + at_, n);
  at_ += n;
  return n;
}

bool TextBody::Rewind(int64_t offset) {
  if (offset < 0 || static_cast<uint64_t>(offset) > text_.size()) return false;
  at_ = static_cast<size_t>(offset);
  return true;
}

std::string Response::Header(std::string_view name) const {
  std::string wanted = base::ToLower(name);
  for (const auto& [key, value] : headers)
    if (base::ToLower(key) == wanted) return value;
  return {};
}

bool Response::HasHeader(std::string_view name) const {
  std::string wanted = base::ToLower(name);
  for (const auto& [key, value] : headers)
    if (base::ToLower(key) == wanted) return true;
  return false;
}

}  // namespace http
