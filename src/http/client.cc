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

  class Exchange;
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
  if (limits.handshake.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, OnDebug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, t);
  }
  // The answer's and the stall's limits, and interruptions, are kept by
  // OnProgress.
  if (limits.handshake.count() > 0 || limits.answer.count() > 0 ||
      limits.stall.count() > 0 || t->request->interrupted) {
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

// One call of Client::Send: the hops of one request, until its final answer
// or a failure.
class Client::Impl::Exchange {
 public:
  Exchange(Impl* impl, const Request& request, Response* response,
           Failure* failure);
  base::Error Run();

 private:
  // Sets |url_| and |first_| from the request's URL.
  base::Error Start();
  // Sends one hop to |url_|; libcurl's result.
  CURLcode Perform(bool with_auth);
  // Whether |url_| has the scheme, host and port of the first URL.
  bool SameOrigin() const;
  // The failure of a hop that libcurl ended with |code|.
  base::Error HopFailed(CURLcode code);
  // A failure of the server's certificate, explained when the client's TLS
  // settings say where the user names a private authority.
  base::Error TlsFailed(CURLcode code, const std::string& cause);
  // Whether the answer is a redirect to follow; then |url_| and |method_|
  // are those of the next hop.
  base::Error Follow(int hop, bool* follow);
  // The status of an answer that began, kept for the messages.
  void KeepStatus();
  base::Error Fail(FailureKind kind, const std::string& cause);

  Impl* impl_;
  const Request& request_;
  Response* response_;
  Failure* failure_;
  const std::string shown_;  // method and URL, as messages name them
  std::string method_;
  std::string url_;  // of the hop, as it goes on the wire
  Origin first_;     // of the request's own URL: the one that gets credentials
  Transfer t_;
  const Steady::time_point start_ = Steady::now();
};

Client::Impl::Exchange::Exchange(Impl* impl, const Request& request,
                                 Response* response, Failure* failure)
    : impl_(impl),
      request_(request),
      response_(response),
      failure_(failure),
      shown_(request.method + " " + MaskPassword(request.url)),
      method_(request.method) {
  *failure_ = Failure();
  *response_ = Response();
  t_.request = &request;
  t_.response = response;
  t_.send_body = request.body != nullptr;
}

base::Error Client::Impl::Exchange::Run() {
  if (base::Error err = Start()) return err;
  for (int hop = 0;; ++hop) {
    if (hop > 0 && t_.send_body && !request_.body->Rewind(0))
      return Fail(FailureKind::kOther,
                  "the request body cannot be sent again after a redirect");
    t_.NewHop();
    CURLcode code = Perform(request_.basic_auth && (hop == 0 || SameOrigin()));
    // An error page longer than its kept start was left on purpose: its
    // status and that start are the answer.
    if (code != CURLE_OK && !response_->body_cut) return HopFailed(code);
    if (!t_.headers_done) {
      // libcurl takes an answer that ends before its headers do as complete.
      KeepStatus();
      return Fail(FailureKind::kCut,
                  "the answer ended before its headers were complete");
    }
    curl_easy_getinfo(impl_->curl, CURLINFO_RESPONSE_CODE, &response_->status);
    bool follow = false;
    if (base::Error err = Follow(hop, &follow)) return err;
    if (follow) continue;
    curl_off_t length = -1;
    curl_easy_getinfo(impl_->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    response_->content_length = length;
    return base::Error();
  }
}

base::Error Client::Impl::Exchange::Start() {
  if (!impl_->curl) return Fail(FailureKind::kOther, "libcurl is not usable");
  if (request_.url.empty())
    return Fail(FailureKind::kBadRequest, "unsupported protocol scheme \"\"");
  std::string why;
  if (!ParseWireUrl(request_.url, &first_, &url_, &why))
    return Fail(FailureKind::kBadRequest, why);
  return base::Error();
}

CURLcode Client::Impl::Exchange::Perform(bool with_auth) {
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request_.headers) {
    std::string line = value.empty() ? name + ":" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  curl_slist* connect_to = nullptr;
  std::string wire_url = url_;
  TlsRoute route;
  if (!impl_->tls.server_name.empty() &&
      RouteThroughServerName(url_, impl_->tls.server_name, &route)) {
    wire_url = route.url;
    headers = curl_slist_append(headers, route.host_header.c_str());
    connect_to = curl_slist_append(nullptr, route.connect_to.c_str());
  }
  impl_->Prepare(wire_url, method_, with_auth, &t_, headers, connect_to);
  CURLcode code = curl_easy_perform(impl_->curl);
  curl_slist_free_all(headers);
  curl_slist_free_all(connect_to);
  return code;
}

bool Client::Impl::Exchange::SameOrigin() const {
  Origin here;
  std::string normalized, why;
  return ParseWireUrl(url_, &here, &normalized, &why) && here == first_;
}

base::Error Client::Impl::Exchange::HopFailed(CURLcode code) {
  KeepStatus();
  if (t_.callback_error) {
    failure_->kind = FailureKind::kBody;
    failure_->cause = t_.callback_error.Message();
    failure_->text = failure_->cause;
    return t_.callback_error;
  }
  const auto& total = request_.limits.total;
  bool total_passed = total.count() > 0 && Steady::now() - start_ >= total;
  std::string cause = t_.interrupted           ? "interrupted"
                      : t_.handshake_timed_out ? "TLS handshake timeout"
                      : impl_->error_buffer[0] ? impl_->error_buffer
                                               : curl_easy_strerror(code);
  FailureKind kind = Classify(code, t_, total_passed);
  if (kind == FailureKind::kTls) return TlsFailed(code, cause);
  return Fail(kind, cause);
}

base::Error Client::Impl::Exchange::TlsFailed(CURLcode code,
                                              const std::string& cause) {
  base::Error err = Fail(FailureKind::kTls, cause);
  Origin failed;
  std::string normalized, why;
  ParseWireUrl(url_, &failed, &normalized, &why);
  std::string advice = CertificateAdvice(code, cause, failed.host, impl_->tls);
  if (advice.empty()) return err;
  failure_->text = advice + " (" + cause + ")";
  return base::Error(shown_ + ": " + failure_->text);
}

base::Error Client::Impl::Exchange::Follow(int hop, bool* follow) {
  *follow = false;
  char* next = nullptr;
  curl_easy_getinfo(impl_->curl, CURLINFO_REDIRECT_URL, &next);
  if (request_.redirects == Redirects::kReturn ||
      !IsRedirect(response_->status) || !next || !*next)
    return base::Error();
  std::string refused;
  if (!MayFollow(request_.redirects, response_->status, first_, next,
                 response_->Header("Location"), &refused))
    return Fail(FailureKind::kRedirect, refused);
  if (hop == kMaxRedirects)
    return Fail(
        FailureKind::kRedirect,
        "больше " + std::to_string(kMaxRedirects) + " перенаправлений подряд");
  url_ = next;
  if (response_->status == 303 && method_ != "HEAD") {
    method_ = "GET";
    t_.send_body = false;
  }
  *follow = true;
  return base::Error();
}

void Client::Impl::Exchange::KeepStatus() {
  if (t_.status >= 200) response_->status = t_.status;
}

base::Error Client::Impl::Exchange::Fail(FailureKind kind,
                                         const std::string& cause) {
  failure_->kind = kind;
  failure_->cause = cause;
  failure_->text = FailureText(kind, cause, request_);
  return base::Error(shown_ + ": " + failure_->text);
}

base::Error Client::Send(const Request& request, Response* response,
                         Failure* failure) {
  Failure ignored;
  Impl::Exchange exchange(impl_.get(), request, response,
                          failure ? failure : &ignored);
  return exchange.Run();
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

std::string QuoteBody(const Response& response) {
  constexpr size_t kQuoted = 4096;
  const std::string& body = response.body;
  if (body.size() <= kQuoted && !response.body_cut) return body;
  size_t cut = std::min(kQuoted, body.size());
  // Back to the start of a UTF-8 character.
  while (cut > 0 && cut < body.size() &&
         (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80)
    --cut;
  std::string size = !response.body_cut ? std::to_string(body.size())
                     : response.content_length >= 0
                         ? std::to_string(response.content_length)
                         : "больше " + std::to_string(body.size());
  return body.substr(0, cut) + "… (обрезано, всего " + size + " байт)";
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
