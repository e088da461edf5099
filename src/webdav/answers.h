// What the answers of a WebDAV server, Nextcloud's above all, mean: the one
// judgement of every try (done, try again, wait, the account refused), and
// the text that tells the user what a refusing answer said.
#ifndef TARVIK_WEBDAV_ANSWERS_H_
#define TARVIK_WEBDAV_ANSWERS_H_

#include <string>

#include "base/error.h"
#include "http/client.h"
#include "http/retry.h"

namespace webdav {

// A URL as it goes on the wire and as messages show it (names unescaped).
struct Url {
  std::string wire;
  std::string shown;
};

// Whether |status| says the request was carried out: 200, 201 or 204.
bool IsDone(long status);

// Whether |response| is a server's answer that it is down for maintenance:
// a 503 that says so in Nextcloud's header or in its text.
bool InMaintenance(const http::Response& response);

// The judgement of one try of a WebDAV request:
// - no complete answer: tried again when the failure may pass, else failed;
// - 401, and 429 without Retry-After: the server refuses the account
//   (kRefused), with advice in |err|;
// - 503 for maintenance: kMaintenance; 423: kLocked;
// - the other transient statuses: tried again, after Retry-After when given;
// - any other answer: done, for the caller to read.
// |method| and |url| name the request in the texts.
http::Try JudgeAnswer(const std::string& method, const Url& url,
                      const base::Error& err, const http::Failure& failure,
                      const http::Response& response);

// What to do about a refusal of the account with |status| (401 or 429).
std::string RefusalAdvice(long status);

// The text of an answer that refused |method| on |url|:
//   PUT <адрес>: код ответа 403
//   X-Request-Id: <the server's request ID, where it gave one>
//   Сообщение сервера: <its <s:message>, where it gave one>
//   Ответ сервера:
//   <the first 4 KiB of the page>
std::string RefusalText(const std::string& method, const Url& url,
                        const http::Response& response);

// The first line alone: "PUT <адрес>: код ответа 403".
std::string StatusLine(const std::string& method, const Url& url, long status);

}  // namespace webdav

#endif  // TARVIK_WEBDAV_ANSWERS_H_
