#include "vault/client.h"

#include <curl/curl.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "base/text.h"
#include "http/client.h"
#include "platform/platform.h"

namespace vault {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

bool ParseBool(const std::string& text, bool* out) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return *out = true;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) {
      *out = false;
      return true;
    }
  }
  return false;
}

base::Error BadVariable(const char* name, const std::string& value) {
  return base::Error(std::string("переменная окружения ") + name +
                     ": недопустимое значение " + base::Quote(value));
}

std::string UrlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  std::string out;
  if (curl_url_get(u, part, &value, flags) == CURLUE_OK && value) out = value;
  curl_free(value);
  return out;
}

base::Error CheckFile(const std::string& what, const std::string& path,
                      bool folder) {
  if (path.empty()) return {};
  std::error_code ec;
  auto p = platform::PathFromUtf8(path);
  bool ok = folder ? std::filesystem::is_directory(p, ec)
                   : std::filesystem::is_regular_file(p, ec);
  if (!ok) {
    return base::Error(what + " " + base::Quote(path) +
                       (folder ? ": папка не найдена" : ": файл не найден"));
  }
  return {};
}

// Connection failures worth another try: the server may come back.
bool IsTransientFailure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

bool IsRetryableStatus(long status) {
  return status == 412 || (status >= 500 && status <= 599 && status != 501);
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// "errors" of Vault's error answer, joined; empty when there are none.
std::string ServerErrors(const std::string& body) {
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object() || !j.contains("errors") || !j["errors"].is_array())
    return {};
  std::vector<std::string> errors;
  for (const auto& e : j["errors"]) {
    if (e.is_string()) errors.push_back(e.get<std::string>());
  }
  return base::Join(errors, "; ");
}

base::Error StatusError(const std::string& method, const std::string& path,
                        const Response& response) {
  std::string text = "сервер ответил " + std::to_string(response.status) +
                     " на " + method + " /v1/" + path;
  std::string errors = ServerErrors(response.body);
  if (!errors.empty()) text += ": " + errors;
  return base::Error(text);
}

// Vault's answers nest a few levels. A secret is later copied and encoded
// anew, both recursively, so an answer nested much deeper is refused rather
// than allowed to exhaust the stack.
const int kMaxDepth = 256;

// A parser callback that drops everything once |*too_deep| is set.
auto DepthLimit(bool* too_deep) {
  *too_deep = false;
  return [too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth > kMaxDepth) *too_deep = true;
    return !*too_deep;
  };
}

base::Error TooDeep() {
  return base::Error("ответ сервера вложен глубже " +
                     std::to_string(kMaxDepth) + " уровней");
}

// Parses a body. The parser's own message is left out on purpose: it quotes
// the bytes it stopped at, which may be part of a secret.
base::Error ParseBody(const std::string& body, nlohmann::json* out) {
  bool too_deep;
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(body, DepthLimit(&too_deep));
  } catch (const nlohmann::json::parse_error& e) {
    return base::Error("ответ сервера не является JSON (ошибка в байте " +
                       std::to_string(e.byte) + ")");
  }
  if (too_deep) return TooDeep();
  *out = std::move(j);
  return {};
}

bool HoldsAnswer(const nlohmann::json& j) {
  if (!j.is_object()) return false;
  auto data = j.find("data");
  auto warnings = j.find("warnings");
  return (data != j.end() && !data->is_null()) ||
         (warnings != j.end() && !warnings->is_null() && !warnings->empty());
}

}  // namespace

struct Client::Handle {
  CURL* easy = nullptr;
  std::string base;  // address without trailing "/", host rewritten to
                     // the TLS server name when one is set
  curl_slist* connect_to = nullptr;  // the real host behind that name
  std::string host_header;           // the real Host when rewritten
  std::string proxy;
  std::string no_proxy;

  ~Handle() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(connect_to);
  }
};

base::Error DefaultConfig(ClientConfig* config) {
  ClientConfig c;
  c.address = platform::FirstEnv({"VAULT_ADDR"});
  c.ca_cert = platform::FirstEnv({"VAULT_CACERT"});
  c.ca_path = platform::FirstEnv({"VAULT_CAPATH"});
  c.client_cert = platform::FirstEnv({"VAULT_CLIENT_CERT"});
  c.client_key = platform::FirstEnv({"VAULT_CLIENT_KEY"});
  c.tls_server_name = platform::FirstEnv({"VAULT_TLS_SERVER_NAME"});
  c.name_space = platform::FirstEnv({"VAULT_NAMESPACE"});
  if (std::string v = platform::FirstEnv({"VAULT_SKIP_VERIFY"}); !v.empty()) {
    if (!ParseBool(v, &c.skip_verify))
      return BadVariable("VAULT_SKIP_VERIFY", v);
  }
  if (std::string v = platform::FirstEnv({"VAULT_CLIENT_TIMEOUT"});
      !v.empty()) {
    if (!ParseDuration(v, &c.timeout))
      return BadVariable("VAULT_CLIENT_TIMEOUT", v);
  }
  if (std::string v = platform::FirstEnv({"VAULT_MAX_RETRIES"}); !v.empty()) {
    int n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size() || n < 0)
      return BadVariable("VAULT_MAX_RETRIES", v);
    c.max_retries = n;
  }
  *config = c;
  return {};
}

base::Error Client::New(const ClientConfig& config,
                        std::unique_ptr<Client>* client) {
  client->reset();
  if (config.address.empty())
    return base::Error("не задан адрес сервера vault");
  if (base::Error err = CheckFile("сертификат центра", config.ca_cert, false))
    return err;
  if (base::Error err = CheckFile("папка сертификатов", config.ca_path, true))
    return err;
  if (base::Error err =
          CheckFile("сертификат клиента", config.client_cert, false))
    return err;
  if (base::Error err = CheckFile("ключ клиента", config.client_key, false))
    return err;

  http::InitCurl();
  auto handle = std::make_unique<Handle>();
  CURLU* u = curl_url();
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, config.address.c_str(), 0);
  std::string scheme =
      rc == CURLUE_OK ? base::ToLower(UrlPart(u, CURLUPART_SCHEME)) : "";
  if (rc != CURLUE_OK || (scheme != "http" && scheme != "https")) {
    curl_url_cleanup(u);
    return base::Error("адрес сервера vault " + base::Quote(config.address) +
                       " не является адресом http или https");
  }
  if (scheme == "https" && !config.tls_server_name.empty()) {
    // Connect to the configured host while TLS sends and verifies the other
    // name; the Host header still names the configured host.
    std::string host = UrlPart(u, CURLUPART_HOST);
    std::string port = UrlPart(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    std::string given_port = UrlPart(u, CURLUPART_PORT);
    handle->host_header = host + (given_port.empty() ? "" : ":" + given_port);
    std::string route =
        config.tls_server_name + ":" + port + ":" + host + ":" + port;
    handle->connect_to = curl_slist_append(nullptr, route.c_str());
    curl_url_set(u, CURLUPART_HOST, config.tls_server_name.c_str(), 0);
  }
  // Rebuild without query or fragment; the path prefix stays.
  curl_url_set(u, CURLUPART_QUERY, nullptr, 0);
  curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0);
  handle->base = UrlPart(u, CURLUPART_URL);
  curl_url_cleanup(u);
  while (!handle->base.empty() && handle->base.back() == '/')
    handle->base.pop_back();

  handle->proxy = scheme == "https"
                      ? platform::FirstEnv({"https_proxy", "HTTPS_PROXY"})
                      : platform::FirstEnv({"http_proxy", "HTTP_PROXY"});
  if (handle->proxy.empty())
    handle->proxy = platform::FirstEnv({"all_proxy", "ALL_PROXY"});
  handle->no_proxy = platform::FirstEnv({"no_proxy", "NO_PROXY"});

  handle->easy = curl_easy_init();
  if (!handle->easy)
    return base::Error("не удалось создать соединение libcurl");
  client->reset(new Client(config, std::move(handle)));
  return {};
}

Client::Client(ClientConfig config, std::unique_ptr<Handle> handle)
    : config_(std::move(config)), handle_(std::move(handle)) {}

Client::~Client() = default;

std::string Client::UrlFor(const std::string& path) const {
  return handle_->base + "/v1/" + EscapePath(path);
}

base::Error Client::Attempt(const std::string& method, const std::string& url,
                            const std::string* body, milliseconds limit,
                            Response* response, bool* retryable) {
  CURL* c = handle_->easy;
  curl_easy_reset(c);  // keeps the live connection for the next request
  *response = Response();
  char error_text[CURL_ERROR_SIZE] = "";

  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "X-Vault-Request: true");
  if (!token_.empty())
    headers = curl_slist_append(headers, ("X-Vault-Token: " + token_).c_str());
  if (!config_.name_space.empty())
    headers = curl_slist_append(
        headers, ("X-Vault-Namespace: " + config_.name_space).c_str());
  if (!handle_->host_header.empty())
    headers =
        curl_slist_append(headers, ("Host: " + handle_->host_header).c_str());
  if (body)
    headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "tarvik");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &response->body);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(
      c, CURLOPT_CONNECTTIMEOUT_MS,
      static_cast<long>(milliseconds(config_.connect_timeout).count()));
  if (limit.count() > 0)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(c, CURLOPT_SSLVERSION,
                   static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!config_.ca_cert.empty())
    curl_easy_setopt(c, CURLOPT_CAINFO, config_.ca_cert.c_str());
  if (!config_.ca_path.empty())
    curl_easy_setopt(c, CURLOPT_CAPATH, config_.ca_path.c_str());
  if (!config_.client_cert.empty())
    curl_easy_setopt(c, CURLOPT_SSLCERT, config_.client_cert.c_str());
  if (!config_.client_key.empty())
    curl_easy_setopt(c, CURLOPT_SSLKEY, config_.client_key.c_str());
  if (config_.skip_verify) {
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (handle_->connect_to)
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, handle_->connect_to);
  // Set explicitly (possibly empty) so the choice above is the one in force.
  curl_easy_setopt(c, CURLOPT_PROXY, handle_->proxy.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, handle_->no_proxy.c_str());
  if (method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (body) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(body->size()));
    }
  }

  CURLcode code = curl_easy_perform(c);
  curl_slist_free_all(headers);
  // The body buffer was handed to libcurl; do not let it hold on to it.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
  if (code != CURLE_OK) {
    *retryable = IsTransientFailure(code);
    std::string why = error_text[0] ? error_text : curl_easy_strerror(code);
    return base::Error(why);
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response->status);
  *retryable = IsRetryableStatus(response->status);
  return {};
}

base::Error Client::Send(const std::string& method, const std::string& path,
                         const std::string* body, Response* response) {
  const std::string url = UrlFor(path);
  const bool limited = config_.timeout.count() > 0;
  const auto deadline = Clock::now() + config_.timeout;
  std::mt19937 random(std::random_device{}());
  std::uniform_real_distribution<double> span(1.0, 1.5);

  base::Error err;
  for (int attempt = 0;; ++attempt) {
    milliseconds limit(0);
    if (limited) {
      limit = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (limit.count() <= 0) break;
    }
    bool retryable = false;
    err = Attempt(method, url, body, limit, response, &retryable);
    if (!retryable || attempt >= config_.max_retries) break;
    // Before the n-th retry wait n times a random 1 to 1.5 seconds.
    milliseconds pause(
        static_cast<long long>((attempt + 1) * span(random) * 1000));
    if (limited && Clock::now() + pause >= deadline) break;
    std::this_thread::sleep_for(pause);
  }
  if (err) {
    return base::Error("не удалось выполнить " + method + " /v1/" + path +
                       ": " + err.Message());
  }
  if (response->status == 0) {
    return base::Error(method + " /v1/" + path +
                       ": время ожидания ответа истекло");
  }
  return {};
}

base::Error Client::Write(const std::string& path, const nlohmann::json& data,
                          std::optional<nlohmann::json>* answer) {
  answer->reset();
  const std::string body = data.dump();
  Response response;
  if (base::Error err = Send("PUT", path, &body, &response)) return err;
  if (response.status < 200 || response.status > 299)
    return StatusError("PUT", path, response);
  if (response.body.empty()) return {};
  nlohmann::json j;
  if (base::Error err = ParseBody(response.body, &j)) return err;
  *answer = std::move(j);
  return {};
}

base::Error Client::Read(const std::string& path,
                         std::optional<nlohmann::json>* answer) {
  answer->reset();
  Response response;
  if (base::Error err = Send("GET", path, nullptr, &response)) return err;
  if (response.status == 404) {
    // A missing secret is no failure of the request; a deleted version still
    // comes with its metadata, and that is an answer.
    bool too_deep;
    nlohmann::json j =
        nlohmann::json::parse(response.body, DepthLimit(&too_deep), false);
    if (too_deep) return TooDeep();
    if (HoldsAnswer(j)) *answer = std::move(j);
    return {};
  }
  if (response.status < 200 || response.status > 299)
    return StatusError("GET", path, response);
  if (response.body.empty()) return {};
  nlohmann::json j;
  if (base::Error err = ParseBody(response.body, &j)) return err;
  *answer = std::move(j);
  return {};
}

std::string EscapePath(const std::string& path) {
  std::vector<std::string> segments = base::Split(path, "/");
  for (std::string& segment : segments)
    segment = http::EscapePathSegment(segment);
  return base::Join(segments, "/");
}

bool ParseDuration(const std::string& text, milliseconds* out) {
  if (text.empty()) return false;
  if (text.find_first_not_of("0123456789") == std::string::npos) {
    long long seconds = 0;
    auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (ec != std::errc() || seconds > 1'000'000'000) return false;
    *out = std::chrono::seconds(seconds);
    return true;
  }
  struct Unit {
    const char* name;
    double ms;
  };
  // Longer names first so "ms" is not read as "m".
  static const Unit kUnits[] = {{"ns", 1e-6}, {"us", 1e-3}, {"\xC2\xB5s", 1e-3},
                                {"ms", 1},    {"h", 3.6e6}, {"m", 6e4},
                                {"s", 1e3}};
  double total = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    while (i < text.size() &&
           ((text[i] >= '0' && text[i] <= '9') || text[i] == '.'))
      ++i;
    if (i == start) return false;
    double number = 0;
    try {
      size_t used = 0;
      number = std::stod(text.substr(start, i - start), &used);
      if (used != i - start) return false;
    } catch (...) {
      return false;
    }
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (std::string_view(text).substr(i).starts_with(u.name)) {
        unit = &u;
        break;
      }
    }
    if (!unit) return false;
    i += std::string_view(unit->name).size();
    total += number * unit->ms;
  }
  if (total > 1e15) return false;
  *out = milliseconds(static_cast<long long>(total));
  return true;
}

}  // namespace vault
