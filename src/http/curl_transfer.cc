#include "http/curl_transfer.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "base/text.h"

namespace http {

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

namespace {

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

// Hands a piece of a 2xx body to the request's sink; false when the sink
// fails.
bool Deliver(Transfer* t, const char* data, size_t n) {
  base::Error err;
  t->request->sink->Write(data, n, &err);
  if (err) t->callback_error = err;
  return !err;
}

// Keeps a piece of a body in the answer, up to Request::max_kept_body, or
// for an error answer up to its start (kKeptErrorBody). False once the body
// goes past that: |too_large| is set, or for an error answer body_cut.
bool Keep(Transfer* t, const char* data, size_t n) {
  std::string& body = t->response->body;
  const bool error = t->status >= 400;
  const size_t cap = error ? std::min(t->request->max_kept_body, kKeptErrorBody)
                           : t->request->max_kept_body;
  if (body.size() + n <= cap) {
    body.append(data, n);
    return true;
  }
  if (!error) {
    t->too_large = true;
    return false;
  }
  body.append(data, cap - body.size());
  t->response->body_cut = true;
  return false;
}

}  // namespace

void Transfer::NewHop() {
  Transfer next;
  next.request = request;
  next.response = response;
  next.send_body = send_body;
  *this = next;
  response->headers.clear();
  response->body.clear();
  response->body_cut = false;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->last_moved = Steady::now();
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
  t->last_moved = Steady::now();
  if (t->redirect) return n;
  if (!PaceReceiving(t, n)) return 0;  // anything but |n| stops the transfer
  bool to_sink = t->request->sink && t->status >= 200 && t->status < 300;
  bool taken = to_sink ? Deliver(t, data, n) : Keep(t, data, n);
  return taken ? n : 0;  // anything but |n| stops the transfer
}

size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_moved = Steady::now();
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
  t->last_moved = Steady::now();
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
  const bool awaiting_answer = t->sent && !t->headers_done;
  if (answer.count() > 0 && awaiting_answer &&
      Steady::now() - t->sent_at >= answer) {
    t->answer_timed_out = true;
    return 1;  // stops the transfer
  }
  // Every byte of the exchange counts, the body of the answer's too; only
  // the wait for the answer's headers has its own limit instead (a server
  // may work on a request for long before it answers).
  auto stall = t->request->limits.stall;
  if (stall.count() > 0 && t->ready &&
      !(awaiting_answer && answer.count() > 0) &&
      Steady::now() - t->last_moved >= stall) {
    t->stalled = true;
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
      return FailureKind::kTimedOut;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
      if (t.interrupted) return FailureKind::kInterrupted;
      if (t.answer_timed_out) return FailureKind::kAnswerTimeout;
      if (t.stalled) return FailureKind::kStalled;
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

}  // namespace http
