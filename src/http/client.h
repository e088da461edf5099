// The one HTTP layer of tarvik, on libcurl. A request is described by an
// Request and sent with Client::Send; the answer of the last hop comes
// back in an Response.
//
// What every request gets, whoever sends it:
// - blanks and non-ASCII letters in the URL percent-encoded on the wire;
// - no time limit; certificates verified as usual;
// - redirects followed, at most 10 in a row; a 303 turns the method into GET
//   (HEAD stays HEAD), other codes keep the method and re-send the body;
// - Basic credentials only to the scheme, host and port of the first URL,
//   never to another host a redirect points at;
// - the proxy from HTTP_PROXY/http_proxy or HTTPS_PROXY/https_proxy (by the
//   scheme of each hop), with NO_PROXY/no_proxy honoured;
// - one connection kept alive from one request to the next on the same
//   client, so a chain of requests to one server costs one handshake.
#ifndef TARVIK_HTTP_CLIENT_H_
#define TARVIK_HTTP_CLIENT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace http {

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

// Receives the body of a successful (2xx) answer piece by piece.
class BodyWriter {
 public:
  virtual ~BodyWriter() = default;
  // A failure is returned in |err| and stops the request with that error.
  virtual void Write(const char* data, size_t size, base::Error* err) = 0;
};

struct Request {
  // "HEAD", "GET", "PUT", or any other method name such as "MKCOL".
  std::string method = "GET";
  std::string url;
  // With basic_auth set, "Authorization: Basic base64(user:password)" is sent,
  // even when both are empty.
  bool basic_auth = false;
  std::string user;
  std::string password;
  // Extra headers, sent with the name written exactly as given.
  std::vector<std::pair<std::string, std::string>> headers;
  // Request body (PUT): read as it is sent, declared as Content-Length
  // |body_length|. Not owned.
  BodyReader* body = nullptr;
  int64_t body_length = 0;
  // Where the body of a 2xx answer goes. Not owned. Without it, or when the
  // answer is not 2xx, the body is kept in Response::body.
  BodyWriter* sink = nullptr;
};

struct Response {
  long status = 0;
  // The Content-Length the server declared, -1 when it sent none.
  int64_t content_length = -1;
  // Header lines of the last answer, in order, names as the server sent them.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of the header |name| (letter case ignored), or empty.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// Why a request failed: it could not be built (a URL that is not one), or it
// was sent and no full answer came back (connection, name resolution, TLS,
// too many redirects, a body that could not be read or written).
enum class Failure { kNone, kBadRequest, kNoAnswer };

class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The client that the whole run shares, so requests reuse its connection.
  static Client& Shared();

  // Sends |request| and fills |response| with the final answer, whatever its
  // status. The error (with |failure| telling its kind, when given) says why
  // no full answer came; its message names the method and URL and the cause,
  // or is the reader's or writer's own error. When an answer arrived but its
  // body was cut off, |response->status| keeps its status (else 0).
  base::Error Send(const Request& request, Response* response,
                   Failure* failure = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Initialises libcurl once per process; every libcurl user calls it first.
void InitCurl();

// The path of |url| with its percent-escapes decoded, query and fragment
// left out. Fails with the parser's reason when |url| is not a URL.
base::Error DecodedUrlPath(const std::string& url, std::string* path);

// |segment| percent-encoded for use as one path segment of a URL: every byte
// except the unreserved characters A-Z a-z 0-9 - . _ ~ becomes %XX.
std::string EscapePathSegment(std::string_view segment);

}  // namespace http

#endif  // TARVIK_HTTP_CLIENT_H_
