// The one HTTP client of tarvik, on libcurl. A request is described by a
// Request and sent with Client::Send; the answer of the last hop comes back
// in a Response.
//
// What every request gets, whoever sends it:
// - blanks and non-ASCII letters in the URL percent-encoded on the wire;
// - the time limits of Limits: a connection within 30 s, the answer's
//   headers within 60 s of the request's last byte, the whole exchange
//   within 10 minutes, unless the request sets others (one that moves a
//   file sets no whole-exchange limit); certificates verified as usual,
//   against the client's Tls settings;
// - an answer counts only when it is complete: its headers ended and its
//   body arrived as announced; anything less is a failure, whatever status
//   line came first;
// - a body kept in memory (Response::body) never grows past
//   Request::max_kept_body; an error answer is an answer whatever its size:
//   its status and its start (kKeptErrorBody) are kept, and the connection
//   is left rather than the rest of a longer page waited for;
// - redirects handled as Request::redirects says;
// - Basic credentials only to the scheme, host and port of the first URL,
//   never to another host a redirect points at;
// - the proxy of the environment, chosen for each hop by its scheme:
//   http_proxy or HTTP_PROXY for http, https_proxy or HTTPS_PROXY for https,
//   the lower-case name winning when both are set; no_proxy or NO_PROXY
//   (same rule) lists the hosts reached directly; nothing else (ALL_PROXY
//   among them) is read;
// - one connection kept alive from one request to the next on the same
//   client, so a chain of requests to one server costs one handshake.
#ifndef TARVIK_HTTP_CLIENT_H_
#define TARVIK_HTTP_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace http {

inline constexpr int kMaxRedirects = 10;

// Supplies a request body piece by piece, as the client sends it.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Fills up to |size| bytes of |buffer| and returns how many; 0 means the
  // body is done. A failure is returned in |err| and stops the request with
  // that error.
  virtual size_t Read(char* buffer, size_t size, base::Error* err) = 0;
  // Starts the body again at |offset| (a redirect re-sends it). False when
  // that is impossible, which fails the request.
  virtual bool Rewind(int64_t offset) = 0;
};

// A body held in memory, such as a JSON document.
class TextBody : public BodyReader {
 public:
  explicit TextBody(std::string text) : text_(std::move(text)) {}
  size_t Read(char* buffer, size_t size, base::Error* err) override;
  bool Rewind(int64_t offset) override;
  int64_t Length() const { return static_cast<int64_t>(text_.size()); }

 private:
  std::string text_;
  size_t at_ = 0;
};

struct Response;

// Receives the body of a successful (2xx) answer piece by piece.
class BodyWriter {
 public:
  virtual ~BodyWriter() = default;
  // Called once the headers of a 2xx answer are in, before any of its body:
  // |head| holds its status, headers and declared length. A failure is
  // returned in |err| and stops the request with that error.
  virtual void Begin(const Response& head, base::Error* err) {
    (void)head;
    (void)err;
  }
  // A failure is returned in |err| and stops the request with that error.
  virtual void Write(const char* data, size_t size, base::Error* err) = 0;
};

// Time limits of one request (each hop of it); zero means none. The
// defaults hold for every request that sets no others: they suit a question
// and its answer, so that no server can hold a run by never answering. A
// request whose body or answer may be large (a file) sets |total| to zero
// and leaves a slow transfer to |stall|.
struct Limits {
  // The whole exchange, from the first connection attempt to the last byte.
  std::chrono::milliseconds total{std::chrono::minutes(10)};
  // The TCP connection attempt.
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  // The TLS handshake, once the TCP connection stands.
  std::chrono::milliseconds handshake{0};
  // No byte sent or received for this long counts as a cut connection.
  std::chrono::seconds stall{0};
  // The answer's headers must be complete this long after the request's
  // last byte went out.
  std::chrono::milliseconds answer{std::chrono::seconds(60)};
};

// What a redirect answer does to a request.
enum class Redirects {
  // Followed, at most kMaxRedirects in a row; a 303 turns the method into
  // GET (HEAD stays HEAD), other codes keep the method and re-send the body.
  kFollow,
  // Only 307 and 308 to the same scheme, host and port are followed, with
  // the same method and body; any other redirect fails the request
  // (FailureKind::kRedirect), so a request that changes the server is never
  // turned into another one.
  kKeepMethodSameOrigin,
  // Returned as the answer.
  kReturn,
};

// The largest body the client keeps in memory by default.
inline constexpr size_t kMaxKeptBody = size_t{8} << 20;
// The start of an error answer (status 400 and above) that the client
// keeps: far more than a message quotes, and room for a server's error
// document.
inline constexpr size_t kKeptErrorBody = size_t{64} << 10;

struct Request {
  // "HEAD", "GET", "PUT", or any other method name such as "MKCOL".
  std::string method = "GET";
  std::string url;
  // With basic_auth set, "Authorization: Basic base64(user:password)" is sent,
  // even when both are empty.
  bool basic_auth = false;
  std::string user;
  std::string password;
  // Extra headers, sent with the name written exactly as given. An empty
  // value removes a header that the client would add itself ("Expect").
  std::vector<std::pair<std::string, std::string>> headers;
  // Request body: read as it is sent, declared as Content-Length
  // |body_length|. Not owned.
  BodyReader* body = nullptr;
  int64_t body_length = 0;
  // Where the body of a 2xx answer goes. Not owned. Without it, or when the
  // answer is not 2xx, the body is kept in Response::body.
  BodyWriter* sink = nullptr;
  Redirects redirects = Redirects::kFollow;
  // Sent on a new connection, never on one kept from an earlier request: a
  // kept connection that turns out dead makes libcurl send the request again
  // on its own, which a request that must go out at most once cannot allow.
  bool fresh_connection = false;
  // A body kept in Response::body longer than this fails the request
  // (FailureKind::kTooLarge), unless it is an error answer's, which is cut
  // (Response::body_cut).
  size_t max_kept_body = kMaxKeptBody;
  Limits limits;
  // The most bytes a second the body may move, sent or received; 0 means no
  // limit. The client's buffers shrink with it, and a body received is held
  // to it from its first byte, so that the rate holds over short spans too,
  // not only on average.
  int64_t max_bytes_per_second = 0;
  // Asked about once a second and at every piece of the body: when it
  // answers true, the request ends at once as FailureKind::kInterrupted.
  std::function<bool()> interrupted;
};

struct Response {
  long status = 0;
  // The Content-Length the server declared, -1 when it sent none.
  int64_t content_length = -1;
  // Header lines of the last answer, in order, names as the server sent them.
  std::vector<std::pair<std::string, std::string>> headers;
  // The body of an answer that went to no sink.
  std::string body;
  // |body| is only the start of an error answer's body, the first
  // kKeptErrorBody bytes (or Request::max_kept_body, when that is smaller):
  // the rest was not read, and |content_length| tells the whole size when
  // the server declared one.
  bool body_cut = false;

  // The first value of the header |name| (letter case ignored), or empty.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// Why a request failed.
enum class FailureKind {
  kNone,
  kBadRequest,        // it could not be built: a URL that is not one
  kConnect,           // no connection: name resolution, refused, timed out
  kHandshakeTimeout,  // the TLS handshake did not end in time
  kCut,               // the connection broke or closed mid-exchange
  kStalled,           // no byte moved within Limits::stall
  kTimedOut,          // Limits::total passed
  kAnswerTimeout,     // the answer's headers did not come within Limits::answer
  kTooLarge,          // a body to keep in memory passed Request::max_kept_body
  kRedirect,          // a redirect that Request::redirects does not allow
  kTls,               // the peer's certificate or the TLS settings
  kBody,              // the body reader or writer failed
  kInterrupted,       // Request::interrupted answered true
  kOther,             // anything else, such as too many redirects
};

struct Failure {
  FailureKind kind = FailureKind::kNone;
  // libcurl's description, or the reader's or writer's own message.
  std::string cause;
  // What happened, in Russian, for the user: "нет соединения с сервером
  // (Couldn't connect to server)".
  std::string text;

  // A failure that may pass when the request is sent again.
  bool Transient() const;
};

// Certificates and keys for HTTPS.
struct Tls {
  std::string ca_file;      // PEM file of trusted authorities
  std::string ca_path;      // folder of PEM files of trusted authorities
  std::string client_cert;  // PEM certificate for TLS client authentication
  std::string client_key;   // its PEM private key
  // Sent and verified in TLS instead of the URL's host, which stays the
  // host connected to and named in the Host header.
  std::string server_name;
  bool skip_verify = false;
  bool at_least_tls12 = false;
  // Where the user names a private authority for these settings, such as
  // "переменной окружения CURL_CA_BUNDLE или SSL_CERT_FILE". When set, the
  // message of a certificate that is not trusted or names another host
  // explains in Russian what happened and what to do, before libcurl's own
  // words.
  std::string ca_setting;
};

// What sends requests: the client, or a stand-in in tests.
class Sender {
 public:
  virtual ~Sender() = default;
  // As Client::Send.
  virtual base::Error Send(const Request& request, Response* response,
                           Failure* failure = nullptr) = 0;
};

class Client : public Sender {
 public:
  explicit Client(Tls tls = Tls());
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The client that the whole run shares, so requests reuse its connection.
  // It trusts the authorities of the file that CURL_CA_BUNDLE names, else of
  // the one SSL_CERT_FILE names, instead of the system's (as the curl tool
  // does); with neither set, the system's.
  static Client& Shared();
  // The TLS settings of Shared(), for another client of the same run (one
  // connection each of an upload sent over several at once).
  static Tls SharedTls();

  // Sends |request| and fills |response| with the final answer, whatever its
  // status. The error (with |failure| telling its kind and cause, when given)
  // says why no complete answer came; its message names the method, the URL
  // (its password masked) and the cause in Russian, or is the reader's or
  // writer's own error. After an error the answer counts for nothing, but
  // |response->status| keeps the status of one that began (else 0), for the
  // messages.
  base::Error Send(const Request& request, Response* response,
                   Failure* failure = nullptr) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The body of |response| as a message quotes it: up to 4 KiB of it, cut at
// a whole UTF-8 character, followed by "… (обрезано, всего N байт)" when
// the body is longer ("всего больше N байт" when the size of a body that
// was cut is unknown).
std::string QuoteBody(const Response& response);

// What a failure of |kind| with libcurl's words |cause| means, in Russian,
// for |request|: the text Failure::text holds.
std::string FailureText(FailureKind kind, const std::string& cause,
                        const Request& request);

}  // namespace http

#endif  // TARVIK_HTTP_CLIENT_H_
