// A small client for Vault's HTTP API, on tarvik's HTTP client.
//
// Every request carries "X-Vault-Request: true", the namespace when one is
// set, and the client token once a login has given one. Its path is cleaned
// as HashiCorp's own client cleans it. A request, its retries included, must
// finish within the time limit; JudgeTry says which tries are worth another.
// Redirects are not followed, so neither the token nor a secret ID ever goes
// to a host other than the configured one; a standby node's redirect is
// explained instead.
#ifndef TARVIK_VAULT_CLIENT_H_
#define TARVIK_VAULT_CLIENT_H_

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "http/client.h"
#include "http/retry.h"

namespace vault {

struct ClientConfig {
  // Server address such as "https://vault.example.com:8200", possibly with a
  // path prefix that every request path is appended to.
  std::string address;
  // Limit for one request with all its retries; zero means none.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  int max_retries = 2;
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds handshake_timeout{std::chrono::seconds(10)};
  std::string ca_cert;          // PEM file of trusted authorities
  std::string ca_path;          // folder of PEM files of trusted authorities
  std::string client_cert;      // PEM certificate for TLS client auth
  std::string client_key;       // its PEM private key
  std::string tls_server_name;  // name sent and verified in TLS instead of
                                // the address's host
  bool skip_verify = false;
  std::string name_space;  // sent as X-Vault-Namespace
  // Time as the retries see it; the pauses between them are slept on
  // |sleeper| (a sleeper of the client's own when none is given).
  base::Clock* clock = &base::SystemClock();
  base::Sleeper* sleeper = nullptr;
};

// The default configuration with the standard Vault client environment
// applied: VAULT_ADDR, VAULT_CACERT, VAULT_CAPATH, VAULT_CLIENT_CERT,
// VAULT_CLIENT_KEY, VAULT_SKIP_VERIFY, VAULT_TLS_SERVER_NAME,
// VAULT_CLIENT_TIMEOUT, VAULT_MAX_RETRIES, VAULT_NAMESPACE. A malformed value
// is an error naming the variable.
base::Error DefaultConfig(ClientConfig* config);

// One HTTP exchange as the server answered it.
struct Response {
  long status = 0;
  std::string location;  // the Location header, for a redirect's message
  std::chrono::seconds asked{0};  // the pause asked for with Retry-After
  std::string body;
};

// Vault's whole retry decision for one try: |failure| when no complete answer
// came, else null and |response| is the answer. A failure that may pass
// (http::Failure::Transient) is retried (http::Verdict::kRetry), and so are
// the answers 412 (a replica not yet up to date), 429 (a rate limit quota)
// and 5xx but 501; on 429 and 503 a "Retry-After: <seconds>" is the pause
// the server asks for (Try::asked). Other answers are done, other failures
// failed.
http::Try JudgeTry(const http::Failure* failure,
                   const http::Response& response);

class Client {
 public:
  // Checks the configuration (address, certificate files) and prepares the
  // connection. Nothing is sent yet.
  static base::Error New(const ClientConfig& config,
                         std::unique_ptr<Client>* client);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void SetToken(std::string token) { token_ = std::move(token); }

  // PUT of |data| as JSON to /v1/<path>. A 2xx answer with a body fills
  // |answer|; one without a body leaves it empty. Other statuses are errors.
  base::Error Write(const std::string& path, const nlohmann::json& data,
                    std::optional<nlohmann::json>* answer);

  // GET of /v1/<path>. As Write, except that a 404 whose body holds data or
  // warnings is an answer, and a 404 without them gives no answer and no
  // error.
  base::Error Read(const std::string& path,
                   std::optional<nlohmann::json>* answer);

 private:
  struct Handle;
  Client(ClientConfig config, std::unique_ptr<Handle> handle);

  // Sends one request with retries; |response| holds the last answer. An
  // error means no answer was had (transport failure or time limit).
  base::Error Send(const std::string& method, const std::string& path,
                   const std::string* body, Response* response);
  base::Error Attempt(const std::string& method, const std::string& url,
                      const std::string* body, std::chrono::milliseconds limit,
                      Response* response, http::Try* judgement);
  std::string UrlFor(const std::string& path) const;

  ClientConfig config_;
  std::unique_ptr<Handle> handle_;
  std::string token_;
};

// One try of a request, given the time left (zero: no limit). It judges its
// own failure or answer.
using AttemptFunction = std::function<base::Error(
    std::chrono::milliseconds limit, http::Try* judgement)>;

// Tries until an attempt is neither kRetry nor kWait, the retries of |config|
// are spent or the next pause would pass its time limit, and returns the last
// attempt's error (none when time ran out before the first). Before the n-th
// retry it sleeps on |sleeper| n times a random 1 to 1.5 seconds, or the
// pause the server asked for when that is longer.
base::Error RunWithRetries(const ClientConfig& config, base::Sleeper& sleeper,
                           const AttemptFunction& attempt);

// |path| as HashiCorp's client sends it (path.Join): repeated slashes merged,
// "." segments dropped, ".." taking away the segment before it (never going
// above /v1/), no slash at either end.
std::string CleanPath(const std::string& path);

// Percent-encodes every byte of |path| except letters, digits, "-._~" and
// "/", so the path reaches the server exactly as given.
std::string EscapePath(const std::string& path);

// The "errors" of Vault's error answer |body| on one line: the
// "N error(s) occurred:" heading and the "* " markers of the server's lists
// dropped, each item an error of its own, runs of white space and control
// characters made one blank, the errors joined with "; ". Empty when there
// are none.
std::string ServerErrors(const std::string& body);

// A duration such as "60" (seconds), "90s", "1m30s" or "500ms".
bool ParseDuration(const std::string& text, std::chrono::milliseconds* out);

}  // namespace vault

#endif  // TARVIK_VAULT_CLIENT_H_
