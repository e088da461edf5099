// One exchange with a server on libcurl, hop by hop: what libcurl's callbacks
// collect about it, the callbacks themselves, and what kind of failure an
// error of libcurl's was. For src/http only.
#ifndef TARVIK_HTTP_CURL_TRANSFER_H_
#define TARVIK_HTTP_CURL_TRANSFER_H_

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "base/error.h"
#include "http/client.h"

namespace http {

using Steady = std::chrono::steady_clock;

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
  // The last byte that moved either way, for the stall rule; the rule rests
  // while the answer's headers are waited for within their own limit.
  Steady::time_point last_moved = Steady::now();
  bool stalled = false;

  // The body received so far, from its first byte, for the rate limit.
  bool receiving = false;
  Steady::time_point first_byte;
  int64_t received = 0;

  // Forgets what an earlier hop collected, the answer's headers and body
  // among it; the request, where its answer goes and send_body stay.
  void NewHop();
};

// A status that points elsewhere (its Location header says where).
bool IsRedirect(long status);

// libcurl's callbacks, each given the Transfer as its user data.
size_t OnHeader(char* data, size_t size, size_t count, void* user);
size_t OnBody(char* data, size_t size, size_t count, void* user);
size_t OnRead(char* buffer, size_t size, size_t count, void* user);
int OnSeek(void* user, curl_off_t offset, int origin);
int OnDebug(CURL*, curl_infotype type, char*, size_t, void* user);
int OnReady(void* user, char*, char*, int, int);
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

// The kind of failure that libcurl's |code| was for |t|; |total_passed| when
// the request's whole time (Limits::total) ran out.
FailureKind Classify(CURLcode code, const Transfer& t, bool total_passed);

}  // namespace http

#endif  // TARVIK_HTTP_CURL_TRANSFER_H_
