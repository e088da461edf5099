#include "http/client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "base/text.h"
#include "platform/platform.h"

namespace http {

void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

constexpr int kMaxRedirects = 10;
constexpr long kBufferSize = 256 * 1024;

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
bool ParseUrl(const std::string& url, Origin* origin, std::string* normalized,
              std::string* why) {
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
};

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
    return n;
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
  if (t->request->sink && t->status >= 200 && t->status < 300) {
    base::Error err;
    t->request->sink->Write(data, n, &err);
    if (err) {
      t->callback_error = err;
      return 0;  // anything but |n| stops the transfer
    }
    return n;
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
  return n;
}

int OnSeek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->send_body) return offset == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
  if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  return t->request->body->Rewind(offset) ? CURL_SEEKFUNC_OK
                                          : CURL_SEEKFUNC_CANTSEEK;
}

}  // namespace

struct Client::Impl {
  CURL* curl = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // Sets up one hop: |url| with |method|, credentials when |with_auth|.
  void Prepare(const std::string& url, const std::string& method,
               bool with_auth, Transfer* t, curl_slist* headers);
};

void Client::Impl::Prepare(const std::string& url, const std::string& method,
                           bool with_auth, Transfer* t, curl_slist* headers) {
  // A reset keeps the live connections; only the options start afresh.
  curl_easy_reset(curl);
  const Request& req = *t->request;
  error_buffer[0] = '\0';
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);

  // libcurl reads only the lower-case http_proxy; both spellings count here,
  // chosen for each hop by its own scheme.
  std::string scheme = base::ToLower(url.substr(0, url.find(':')));
  std::string proxy;
  if (scheme == "http")
    proxy = platform::FirstEnv({"http_proxy", "HTTP_PROXY"});
  if (scheme == "https")
    proxy = platform::FirstEnv({"https_proxy", "HTTPS_PROXY"});
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  std::string no_proxy = platform::FirstEnv({"no_proxy", "NO_PROXY"});
  if (!no_proxy.empty())
    curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());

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

  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method == "PUT") {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(curl, CURLOPT_READDATA, t);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, OnSeek);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, t);
    curl_easy_setopt(
        curl, CURLOPT_INFILESIZE_LARGE,
        static_cast<curl_off_t>(t->send_body ? req.body_length : 0));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    if (method != "GET")
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

Client::Client() : impl_(std::make_unique<Impl>()) {
  InitCurl();
  impl_->curl = curl_easy_init();
}

Client::~Client() {
  if (impl_->curl) curl_easy_cleanup(impl_->curl);
}

Client& Client::Shared() {
  static Client client;
  return client;
}

base::Error Client::Send(const Request& request, Response* response,
                         Failure* failure) {
  Failure ignored;
  if (!failure) failure = &ignored;
  *failure = Failure::kNone;
  *response = Response();

  auto fail = [&](Failure kind, const std::string& cause) {
    *failure = kind;
    return base::Error(request.method + " " + base::Quote(request.url) + ": " +
                       cause);
  };
  if (!impl_->curl) return fail(Failure::kNoAnswer, "libcurl is not usable");
  if (request.url.empty())
    return fail(Failure::kNoAnswer, "unsupported protocol scheme \"\"");
  Origin first;
  std::string url, why;
  if (!ParseUrl(request.url, &first, &url, &why))
    return fail(Failure::kBadRequest, why);

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers)
    headers = curl_slist_append(headers, (name + ": " + value).c_str());

  std::string method = request.method;
  Transfer t;
  t.request = &request;
  t.response = response;
  t.send_body = request.body != nullptr;
  base::Error result;
  for (int hop = 0;; ++hop) {
    Origin here;
    std::string hop_url;
    bool same_origin =
        hop == 0 || (ParseUrl(url, &here, &hop_url, &why) && here == first);
    if (hop > 0 && t.send_body && !request.body->Rewind(0)) {
      result = fail(Failure::kNoAnswer,
                    "the request body cannot be sent again after a redirect");
      break;
    }
    response->headers.clear();
    response->body.clear();
    t.status = 0;
    t.redirect = false;
    impl_->Prepare(url, method, request.basic_auth && same_origin, &t, headers);
    CURLcode rc = curl_easy_perform(impl_->curl);
    if (rc != CURLE_OK) {
      // An answer that was cut off keeps its status.
      if (t.status >= 200) response->status = t.status;
      if (t.callback_error) {
        *failure = Failure::kNoAnswer;
        result = t.callback_error;
      } else {
        result = fail(Failure::kNoAnswer, impl_->error_buffer[0]
                                              ? impl_->error_buffer
                                              : curl_easy_strerror(rc));
      }
      break;
    }
    curl_easy_getinfo(impl_->curl, CURLINFO_RESPONSE_CODE, &response->status);
    char* next = nullptr;
    curl_easy_getinfo(impl_->curl, CURLINFO_REDIRECT_URL, &next);
    if (IsRedirect(response->status) && next && *next) {
      if (hop == kMaxRedirects) {
        result = fail(Failure::kNoAnswer, "stopped after 10 redirects");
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
  curl_slist_free_all(headers);
  return result;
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
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : segment) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                      (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                      c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace http
