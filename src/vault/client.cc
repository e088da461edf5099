#include "vault/client.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <vector>

#include "base/text.h"
#include "http/client.h"
#include "http/retry.h"
#include "http/url.h"
#include "platform/platform.h"

namespace vault {

namespace {

using std::chrono::milliseconds;

// VAULT_SKIP_VERIFY takes the words that Vault's own tools take, which are
// not the command line's (config/parser.cc).
bool ParseBool(const std::string& text, bool* out) {
  return base::ParseBool(text, {"1", "t", "T", "TRUE", "true", "True"},
                         {"0", "f", "F", "FALSE", "false", "False"}, out);
}

base::Error BadVariable(const char* name, const std::string& value) {
  return base::Error(std::string("переменная окружения ") + name +
                     ": недопустимое значение " + base::Quote(value));
}

base::Error CheckFile(const std::string& what, const std::string& path,
                      bool folder) {
  if (path.empty()) return {};
  platform::FileInfo info;
  std::string reason;
  bool ok = platform::GetFileInfo(platform::PathFromUtf8(path), true, &info,
                                  &reason) &&
            info.type == (folder ? platform::FileType::kFolder
                                 : platform::FileType::kFile);
  if (!ok) {
    return base::Error(what + " " + base::Quote(path) +
                       (folder ? ": папка не найдена" : ": файл не найден"));
  }
  return {};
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

bool IsRetryableStatus(long status) {
  return status == 412 || (status >= 500 && status <= 599 && status != 501);
}

struct Client::Handle {
  explicit Handle(http::Tls tls) : http(std::move(tls)) {}
  http::Client http;
  std::string base;  // the address without query and trailing "/"
  base::SystemSleeper own_sleeper;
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

  http::UrlParts url;
  if (http::ParseUrl(config.address, &url) ||
      (url.scheme != "http" && url.scheme != "https")) {
    return base::Error("адрес сервера vault " + base::Quote(config.address) +
                       " не является адресом http или https");
  }
  http::Tls tls;
  tls.ca_file = config.ca_cert;
  tls.ca_path = config.ca_path;
  tls.client_cert = config.client_cert;
  tls.client_key = config.client_key;
  tls.server_name = config.tls_server_name;
  tls.skip_verify = config.skip_verify;
  tls.at_least_tls12 = true;
  auto handle = std::make_unique<Handle>(std::move(tls));
  handle->base = url.without_query;
  while (!handle->base.empty() && handle->base.back() == '/')
    handle->base.pop_back();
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
  *response = Response();
  http::Request request;
  request.method = method;
  request.url = url;
  request.redirects = http::Redirects::kReturn;
  request.headers = {{"X-Vault-Request", "true"}, {"User-Agent", "tarvik"}};
  if (!token_.empty()) request.headers.emplace_back("X-Vault-Token", token_);
  if (!config_.name_space.empty())
    request.headers.emplace_back("X-Vault-Namespace", config_.name_space);
  std::optional<http::TextBody> text;
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("Expect", "");
    text.emplace(*body);
    request.body = &*text;
    request.body_length = text->Length();
  }
  request.limits.total = limit;
  request.limits.connect = config_.connect_timeout;
  request.limits.handshake = config_.handshake_timeout;

  http::Response answer;
  http::Failure failure;
  if (handle_->http.Send(request, &answer, &failure)) {
    *retryable = failure.Transient();
    return base::Error(failure.cause);
  }
  response->status = answer.status;
  response->body = std::move(answer.body);
  *retryable = IsRetryableStatus(response->status);
  return {};
}

namespace {

// Vault's pauses: before the n-th retry n times a random 1 to 1.5 seconds,
// and no pause that would pass the time limit.
class VaultRetries : public http::RetryPolicy {
 public:
  VaultRetries(const ClientConfig& config, base::Sleeper& sleeper,
               base::Clock::TimePoint deadline)
      : config_(config), sleeper_(sleeper), deadline_(deadline) {}

  bool Again(http::Try*) override {
    if (made_ >= config_.max_retries) return false;
    milliseconds pause(
        static_cast<long long>((made_ + 1) * span_(random_) * 1000));
    if (config_.timeout.count() > 0 &&
        config_.clock->Now() + pause >= deadline_)
      return false;
    sleeper_.SleepFor(pause);
    ++made_;
    return true;
  }

 private:
  const ClientConfig& config_;
  base::Sleeper& sleeper_;
  base::Clock::TimePoint deadline_;
  int made_ = 0;
  std::mt19937 random_{std::random_device{}()};
  std::uniform_real_distribution<double> span_{1.0, 1.5};
};

}  // namespace

base::Error RunWithRetries(const ClientConfig& config, base::Sleeper& sleeper,
                           const AttemptFunction& attempt) {
  base::Clock& clock = *config.clock;
  const bool limited = config.timeout.count() > 0;
  const auto deadline = clock.Now() + config.timeout;
  VaultRetries retries(config, sleeper, deadline);
  http::Try last = http::Retrying(&retries, [&] {
    http::Try t;
    milliseconds limit(0);
    if (limited) {
      limit = std::chrono::duration_cast<milliseconds>(deadline - clock.Now());
      if (limit.count() <= 0) return t;
    }
    bool retryable = false;
    t.err = attempt(limit, &retryable);
    if (retryable) t.verdict = http::Verdict::kRetry;
    return t;
  });
  return last.err;
}

base::Error Client::Send(const std::string& method, const std::string& path,
                         const std::string* body, Response* response) {
  const std::string url = UrlFor(path);
  base::Sleeper& sleeper =
      config_.sleeper ? *config_.sleeper : handle_->own_sleeper;
  *response = Response();
  base::Error err = RunWithRetries(
      config_, sleeper, [&](milliseconds limit, bool* retryable) {
        return Attempt(method, url, body, limit, response, retryable);
      });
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
    auto [end, ec] =
        std::from_chars(text.data() + start, text.data() + i, number);
    if (ec != std::errc() || end != text.data() + i) return false;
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
