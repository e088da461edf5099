#include "http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "platform/platform.h"

namespace http {

namespace {

using Steady = std::chrono::steady_clock;

constexpr long kBufferSize = 256L * 1024;
// The smallest buffers libcurl takes.
constexpr long kMinReceiveBufferSize = 1024;
constexpr long kMinSendBufferSize = 16L * 1024;

void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Scheme, host and port of a URL: the hops that may see the credentials.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::string UrlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  std::string out;
  if (curl_url_get(u, part, &value, flags) == CURLUE_OK && value) out = value;
  curl_free(value);
  return out;
}

// Parses |url|; false with the parser's text in |why| when it is not one.
// Blanks and other bytes that a URL cannot hold are percent-encoded in the
// |normalized| form that goes on the wire.
bool ParseWireUrl(const std::string& url, Origin* origin,
                  std::string* normalized, std::string* why) {
  CURLU* u = curl_url();
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(),
                              CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE);
  if (rc != CURLUE_OK) {
    *why = curl_url_strerror(rc);
    curl_url_cleanup(u);
    return false;
  }
  origin->scheme = base::ToLower(UrlPart(u, CURLUPART_SCHEME));
  origin->host = base::ToLower(UrlPart(u, CURLUPART_HOST));
  origin->port = UrlPart(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  *normalized = UrlPart(u, CURLUPART_URL);
  curl_url_cleanup(u);
  return true;
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

// What one transfer collects through libcurl's callbacks.
struct Transfer {
  const Request* request = nullptr;
  Response* response = nullptr;
  long status = 0;         // of the answer being received
  bool redirect = false;   // that answer points elsewhere: its body is dropped
  bool send_body = false;  // this hop sends request->body
  base::Error callback_error;  // a reader or writer failure that stopped it

  // The TLS handshake under way: it begins with the first TLS record and
  // ends when the connection is ready for the request.
  bool handshaking = false;
  Steady::time_point handshake_start;
  bool ready = false;
  bool handshake_timed_out = false;
  bool interrupted = false;

  // The headers of a final (not 1xx) answer ended with their blank line.
  bool headers_done = false;
  // The request's last byte went out at |sent_at|; the answer's headers are
  // waited for from then on.
  bool sent = false;
  Steady::time_point sent_at;
  int64_t body_sent = 0;
  bool answer_timed_out = false;
  bool too_large = false;

  // The body received so far, from its first byte, for the rate limit.
  bool receiving = false;
  Steady::time_point first_byte;
  int64_t received = 0;
};

// Holds the body being received to the request's rate: the bytes so far may
// not have come sooner than the rate allows since the first of them.
// libcurl's own limit averages over seconds and lets bursts of several times
// the rate through. The wait is cut into short steps so that an
// interruption is seen at once; false when one came.
bool PaceReceiving(Transfer* t, size_t n) {
  const Request& req = *t->request;
  if (req.max_bytes_per_second <= 0) return true;
  Steady::time_point now = Steady::now();
  if (!t->receiving) {
    t->receiving = true;
    t->first_byte = now;
  }
  t->received += static_cast<int64_t>(n);
  const auto due =
      t->first_byte + std::chrono::microseconds(t->received * 1000000 /
                                                req.max_bytes_per_second);
  while (now < due) {
    if (req.interrupted && req.interrupted()) {
      t->interrupted = true;
      return false;
    }
    std::this_thread::sleep_for(
        std::min<Steady::duration>(due - now, std::chrono::milliseconds(100)));
    now = Steady::now();
  }
  return true;
}

void MarkSent(Transfer* t) {
  if (t->sent) return;
  t->sent = true;
  t->sent_at = Steady::now();
}

// The Content-Length of |response|'s headers, -1 without a usable one.
int64_t DeclaredLength(const Response& response) {
  std::string value = response.Header("Content-Length");
  if (value.empty() ||
      value.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return std::strtoll(value.c_str(), nullptr, 10);
}

// The headers of an answer are complete: a 2xx one is announced to the sink
// before its body. False when the sink refuses it.
bool OnHeadersDone(Transfer* t) {
  const Request& req = *t->request;
  if (!req.sink || t->redirect || t->status < 200 || t->status > 299)
    return true;
  t->response->status = t->status;
  t->response->content_length = DeclaredLength(*t->response);
  base::Error err;
  req.sink->Begin(*t->response, &err);
  if (err) {
    t->callback_error = err;
    return false;
  }
  return true;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new answer begins (an interim 100 Continue comes before the real
    // one): only the last answer's headers are kept.
    t->response->headers.clear();
    size_t blank = line.find(' ');
    t->status = blank == std::string_view::npos
                    ? 0
                    : std::strtol(std::string(line.substr(blank + 1)).c_str(),
                                  nullptr, 10);
    t->redirect = false;
    t->headers_done = false;
    return n;
  }
  if (line.empty()) {
    // An interim answer (100 Continue) is followed by the real one.
    if (t->status >= 200) t->headers_done = true;
    return OnHeadersDone(t) ? n : 0;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name(line.substr(0, colon));
  std::string value = base::TrimSpace(line.substr(colon + 1));
  if (IsRedirect(t->status) && base::ToLower(name) == "location" &&
      !value.empty())
    t->redirect = true;
  t->response->headers.emplace_back(std::move(name), std::move(value));
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->redirect) return n;
  if (!PaceReceiving(t, n)) return 0;  // anything but |n| stops the transfer
  if (t->request->sink && t->status >= 200 && t->status < 300) {
    base::Error err;
    t->request->sink->Write(data, n, &err);
    if (err) {
      t->callback_error = err;
      return 0;  // anything but |n| stops the transfer
    }
    return n;
  }
  if (t->response->body.size() + n > t->request->max_kept_body) {
    t->too_large = true;
    return 0;  // anything but |n| stops the transfer
  }
  t->response->body.append(data, n);
  return n;
}

size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->send_body) return 0;
  base::Error err;
  size_t n = t->request->body->Read(buffer, size * count, &err);
  if (err) {
    t->callback_error = err;
    return CURL_READFUNC_ABORT;
  }
  t->body_sent += static_cast<int64_t>(n);
  if (n == 0 || t->body_sent >= t->request->body_length) MarkSent(t);
  return n;
}

int OnSeek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->send_body) return offset == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
  if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  if (!t->request->body->Rewind(offset)) return CURL_SEEKFUNC_CANTSEEK;
  t->body_sent = offset;
  t->sent = false;
  return CURL_SEEKFUNC_OK;
}

// libcurl has one limit for the TCP connection and the TLS handshake
// together; the handshake gets its own through these three callbacks.
int OnDebug(CURL*, curl_infotype type, char*, size_t, void* user) {
  auto* t = static_cast<Transfer*>(user);
  bool tls_record =
      type == CURLINFO_SSL_DATA_OUT || type == CURLINFO_SSL_DATA_IN;
  if (tls_record && !t->ready && !t->handshaking) {
    t->handshaking = true;
    t->handshake_start = Steady::now();
  }
  return 0;
}

int OnReady(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->ready = true;
  // A request without a body is out as soon as it is sent.
  if (!t->send_body || t->request->body_length == 0) MarkSent(t);
  return CURL_PREREQFUNC_OK;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->interrupted && t->request->interrupted()) {
    t->interrupted = true;
    return 1;  // stops the transfer
  }
  auto limit = t->request->limits.handshake;
  if (t->handshaking && !t->ready && limit.count() > 0 &&
      Steady::now() - t->handshake_start >= limit) {
    t->handshake_timed_out = true;
    return 1;  // stops the transfer
  }
  auto answer = t->request->limits.answer;
  if (answer.count() > 0 && t->sent && !t->headers_done &&
      Steady::now() - t->sent_at >= answer) {
    t->answer_timed_out = true;
    return 1;  // stops the transfer
  }
  return 0;
}

FailureKind Classify(CURLcode code, const Transfer& t, bool total_passed) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return FailureKind::kConnect;
    case CURLE_OPERATION_TIMEDOUT:
      if (total_passed) return FailureKind::kTimedOut;
      if (!t.ready)
        return t.handshaking ? FailureKind::kHandshakeTimeout
                             : FailureKind::kConnect;
      if (t.request->limits.stall.count() > 0) return FailureKind::kStalled;
      return FailureKind::kTimedOut;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
      if (t.interrupted) return FailureKind::kInterrupted;
      if (t.answer_timed_out) return FailureKind::kAnswerTimeout;
      if (t.too_large) return FailureKind::kTooLarge;
      return t.handshake_timed_out ? FailureKind::kHandshakeTimeout
                                   : FailureKind::kOther;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return FailureKind::kCut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_USE_SSL_FAILED:
      return FailureKind::kTls;
    default:
      return FailureKind::kOther;
  }
}

// What a certificate failure means and what the user can do, in Russian;
// empty for other failures. The TLS libraries tell the kinds apart only in
// their words, which differ between OpenSSL and Schannel.
std::string CertificateAdvice(CURLcode code, const std::string& cause,
                              const std::string& host, const Tls& tls) {
  if (tls.ca_setting.empty()) return std::string();
  if (code == CURLE_SSL_CACERT_BADFILE) {
    return "не удалось прочитать файл доверенных сертификатов: проверьте путь "
           "в " +
           tls.ca_setting;
  }
  if (code != CURLE_PEER_FAILED_VERIFICATION && code != CURLE_SSL_CONNECT_ERROR)
    return std::string();
  const std::string lower = base::ToLower(cause);
  auto says = [&](const char* words) { return base::Contains(lower, words); };
  if (says("expired") || says("not yet valid")) {
    return "срок действия сертификата сервера " + host +
           " истёк или ещё не начался: проверьте дату и время на этом "
           "компьютере и срок действия сертификата сервера";
  }
  if (says("name") || says("principal")) {
    return "сертификат сервера выдан не на имя " + host +
           ": укажите в адресе то имя сервера, на которое выдан его "
           "сертификат";
  }
  if (code == CURLE_PEER_FAILED_VERIFICATION || says("certificate") ||
      says("trust") || says("issuer") || says("self-signed") ||
      says("self signed")) {
    std::string advice =
        "сертификат сервера " + host +
        " не заверен доверенным центром сертификации: если сервер "
        "использует сертификат своего центра сертификации, укажите файл "
        "корневого сертификата этого центра (PEM) в " +
        tls.ca_setting;
    if (platform::kIsWindows) {
      advice +=
          " или добавьте этот сертификат в хранилище Windows «Доверенные "
          "корневые центры сертификации»";
    }
    return advice;
  }
  return "не удалось установить защищённое соединение с сервером " + host +
         ": проверьте, что сервер по этому адресу и порту отвечает по HTTPS";
}

// The Host header and connection route that let TLS name |server_name|
// while the connection goes to the URL's own host.
struct TlsRoute {
  std::string url;          // the hop's URL with the host replaced
  std::string host_header;  // "Host: <host>[:<port>]"
  std::string connect_to;   // "<name>:<port>:<host>:<port>"
};

bool RouteThroughServerName(const std::string& url,
                            const std::string& server_name, TlsRoute* route) {
  CURLU* u = curl_url();
  bool ok =
      curl_url_set(u, CURLUPART_URL, url.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) == CURLUE_OK &&
      base::ToLower(UrlPart(u, CURLUPART_SCHEME)) == "https";
  if (ok) {
    std::string host = UrlPart(u, CURLUPART_HOST);
    std::string port = UrlPart(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    std::string given_port = UrlPart(u, CURLUPART_PORT);
    route->host_header =
        "Host: " + host + (given_port.empty() ? "" : ":" + given_port);
    route->connect_to = server_name + ":" + port + ":" + host + ":" + port;
    curl_url_set(u, CURLUPART_HOST, server_name.c_str(), 0);
    route->url = UrlPart(u, CURLUPART_URL);
  }
  curl_url_cleanup(u);
  return ok;
}

}  // namespace

struct Client::Impl {
  CURL* curl = nullptr;
  Tls tls;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // Sets up one hop: |url| with |method|, credentials when |with_auth|.
  void Prepare(const std::string& url, const std::string& method,
               bool with_auth, Transfer* t, curl_slist* headers,
               curl_slist* connect_to);
  void SetProxy(const std::string& url);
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
  SetProxy(url);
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

// The proxy of the hop's scheme, both spellings of each variable read (libcurl
// itself would read only the lower-case http_proxy).
void Client::Impl::SetProxy(const std::string& url) {
  std::string scheme = base::ToLower(url.substr(0, url.find(':')));
  std::string proxy;
  if (scheme == "http")
    proxy = platform::FirstEnv({"http_proxy", "HTTP_PROXY"});
  if (scheme == "https")
    proxy = platform::FirstEnv({"https_proxy", "HTTPS_PROXY"});
  // Set even when empty, so libcurl looks at no other variable.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  std::string no_proxy = platform::FirstEnv({"no_proxy", "NO_PROXY"});
  curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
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

base::Error DecodedUrlPath(const std::string& url, std::string* path) {
  path->clear();
  CURLU* u = curl_url();
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(),
                              CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE);
  char* value = nullptr;
  if (rc == CURLUE_OK)
    rc = curl_url_get(u, CURLUPART_PATH, &value, CURLU_URLDECODE);
  if (rc == CURLUE_OK && value) *path = value;
  curl_free(value);
  curl_url_cleanup(u);
  if (rc != CURLUE_OK)
    return base::Error("parse " + base::Quote(url) + ": " +
                       curl_url_strerror(rc));
  return base::Error();
}

std::string EscapePathSegment(std::string_view segment) {
  InitCurl();
  // libcurl escapes every byte but the unreserved ones.
  char* escaped = curl_easy_escape(nullptr, segment.data(),
                                   static_cast<int>(segment.size()));
  std::string out = escaped ? escaped : "";
  curl_free(escaped);
  return out;
}

base::Error ParseUrl(const std::string& url, UrlParts* parts) {
  *parts = UrlParts();
  CURLU* u = curl_url();
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(),
                              CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE);
  if (rc == CURLUE_OK) {
    parts->scheme = base::ToLower(UrlPart(u, CURLUPART_SCHEME));
    parts->host = base::ToLower(UrlPart(u, CURLUPART_HOST));
    parts->port = UrlPart(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    curl_url_set(u, CURLUPART_QUERY, nullptr, 0);
    curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0);
    parts->without_query = UrlPart(u, CURLUPART_URL);
  }
  curl_url_cleanup(u);
  if (rc != CURLUE_OK)
    return base::Error("parse " + base::Quote(url) + ": " +
                       curl_url_strerror(rc));
  return base::Error();
}

}  // namespace http

namespace http {

std::string MaskPassword(const std::string& url) {
  CURLU* u = curl_url();
  std::string out = url;
  char* password = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK &&
      password) {
    // The URL as written, with only the password between ":" and "@"
    // replaced, so that the rest reads as the user gave it.
    size_t scheme = url.find("://");
    size_t at = url.find('@', scheme == std::string::npos ? 0 : scheme + 3);
    size_t colon = scheme == std::string::npos ? std::string::npos
                                               : url.find(':', scheme + 3);
    if (at != std::string::npos && colon != std::string::npos && colon < at)
      out = url.substr(0, colon + 1) + "***" + url.substr(at);
  }
  curl_free(password);
  curl_url_cleanup(u);
  return out;
}

std::string QuoteBody(const std::string& body) {
  constexpr size_t kQuoted = 4096;
  if (body.size() <= kQuoted) return body;
  size_t cut = kQuoted;
  // Back to the start of a UTF-8 character.
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80)
    --cut;
  return body.substr(0, cut) + "… (обрезано, всего " +
         std::to_string(body.size()) + " байт)";
}

}  // namespace http
