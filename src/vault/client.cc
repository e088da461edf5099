/*
 * Talks to a Vault server over HTTP. DefaultConfig fills a ClientConfig from VAULT_* environment
 * variables, and Client::New checks the files and the address and builds the HTTP client. Read and
 * Write each send one request through Send, which runs Attempt under RunWithRetries. JudgeTry
 * decides which failures and statuses are retried, and VaultRetries spaces the tries within the
 * configured time limit. Answers are parsed with a depth limit, refusals become messages built
 * from the server's error list, and redirects are reported rather than followed.
 */
#include "vault/client.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string_view>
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
  // Only these exact spellings are accepted; anything else, such as "yes", fails, and
  // DefaultConfig then reports the variable.
  return base::ParseBool(text, {"1", "t", "T", "TRUE", "true", "True"},
                         {"0", "f", "F", "FALSE", "false", "False"}, out);
}

base::Error BadVariable(const char* name, const std::string& value) {
  return base::Error(std::string("переменная окружения ") + name +
                     ": недопустимое значение " + base::Quote(value));
}

base::Error CheckFile(const std::string& what, const std::string& path,
                      bool folder) {
  // An empty path means the setting is not used, so there is nothing to check.
  if (path.empty()) return {};
  platform::FileInfo info;
  std::string reason;
  // The type must match as well: a folder given where a file is expected, or the reverse, gets the
  // same not-found message as a missing path.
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

// |text| with each run of white space and control characters made one
// blank, and none at either end.
std::string OneBlank(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    // Every byte up to 0x20 and DEL counts as blank, while bytes above 0x7F pass, so UTF-8 text is
    // kept. blank is set only once something was written, which drops leading blanks, and trailing
    // ones are never written: "  a \n b\t" gives "a b".
    if (u <= 0x20 || u == 0x7F) {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// "1 error occurred:", "2 errors occurred:": the heading of the error lists
// that the server writes over several lines.
bool IsListHeading(std::string_view line) {
  for (std::string_view tail : {" error occurred:", " errors occurred:"}) {
    // The count must be nonempty and all digits: "2 errors occurred:" is a heading, while "many
    // errors occurred:" is not, and " errors occurred:" alone is no longer than its tail.
    if (line.size() > tail.size() && line.ends_with(tail)) {
      std::string_view count = line.substr(0, line.size() - tail.size());
      return count.find_first_not_of("0123456789") == std::string_view::npos;
    }
  }
  return false;
}

// Adds the items of one error: each "* " line of a list starts an item, and
// a line without the marker goes on with the item before it.
void AddItems(const std::string& error, std::vector<std::string>* items) {
  bool open = false;  // the last item belongs to this error
  for (const std::string& raw : base::Split(error, "\n")) {
    std::string line = OneBlank(raw);
    if (line.empty() || IsListHeading(line)) continue;
    // The marker is stripped and the rest cleaned again, so "*   x" becomes "x", and a bare "*"
    // opens an empty item that later lines may fill.
    if (line == "*" || line.starts_with("* ")) {
      items->push_back(OneBlank(std::string_view(line).substr(1)));
      open = true;
    } else if (open) {
      // A continuation line is joined with one blank, or with none while the item is still empty.
      items->back() += (items->back().empty() ? "" : " ") + line;
    } else {
      // Text before any marker becomes its own item, so an error that is no list is still kept, as
      // one item.
      items->push_back(line);
      open = true;
    }
  }
  // Items still empty, such as a bare "*" with nothing after it, are dropped.
  std::erase(*items, std::string());
}

base::Error StatusError(const std::string& method, const std::string& path,
                        const Response& response) {
  std::string text = "сервер ответил " + std::to_string(response.status) +
                     " на " + method + " /v1/" + path;
  if (response.status == 307 && !response.location.empty()) {
    // A standby node that cannot forward the request points at the active
    // one. Going there would hand the token or the secret ID to whatever
    // the answer names.
    return base::Error(
        text + ": это резервный узел (standby) кластера vault, он отсылает " +
        "запрос на активный узел " + base::Quote(response.location) +
        "; по перенаправлению запрос не повторяется, чтобы секреты не ушли " +
        "на другой адрес: укажите в адресе vault активный узел или " +
        "балансировщик нагрузки кластера");
  }
  std::string errors = ServerErrors(response.body);
  if (!errors.empty()) text += ": " + errors;
  // Said when the pause did not fit the time limit or the retries ran out.
  if (response.asked.count() > 0) {
    text += "; сервер просит повторить запрос не раньше чем через " +
            std::to_string(response.asked.count()) + " с";
  }
  return base::Error(text);
}

// Vault's answers nest a few levels. A secret is later copied and encoded
// anew, both recursively, so an answer nested much deeper is refused rather
// than allowed to exhaust the stack.
const int kMaxDepth = 256;

// A parser callback that drops everything once |*too_deep| is set.
auto DepthLimit(bool* too_deep) {
  *too_deep = false;
  // Returning false makes the parser discard the value. Once the flag is set every later event is
  // discarded too, so the parse ends without building the deep part.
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
  // DepthLimit resets the flag to false when it builds the callback, before parsing starts.
  bool too_deep;
  nlohmann::json j;
  try {
    // Malformed text throws; only the byte offset of the error is reported.
    j = nlohmann::json::parse(body, DepthLimit(&too_deep));
  } catch (const nlohmann::json::parse_error& e) {
    return base::Error("ответ сервера не является JSON (ошибка в байте " +
                       std::to_string(e.byte) + ")");
  }
  // A too-deep answer parses without an exception, its deep parts dropped, so the flag has to be
  // checked separately.
  if (too_deep) return TooDeep();
  *out = std::move(j);
  return {};
}

bool HoldsAnswer(const nlohmann::json& j) {
  // A 404 body counts as an answer only when data is present and not null, or warnings is present,
  // not null and nonempty; a body such as {"errors":[]} holds none.
  if (!j.is_object()) return false;
  auto data = j.find("data");
  auto warnings = j.find("warnings");
  return (data != j.end() && !data->is_null()) ||
         (warnings != j.end() && !warnings->is_null() && !warnings->empty());
}

}  // namespace

std::string ServerErrors(const std::string& body) {
  // Parsed without exceptions: a body that is no JSON gives a discarded value, which is not an
  // object, so the result is empty.
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object() || !j.contains("errors") || !j["errors"].is_array())
    return {};
  std::vector<std::string> items;
  for (const auto& e : j["errors"]) {
    // Entries of the list that are not strings are skipped.
    if (e.is_string()) AddItems(e.get<std::string>(), &items);
  }
  http::Response joined;
  // The items are joined with "; " and then quoted the way the HTTP layer quotes a body.
  joined.body = base::Join(items, "; ");
  return http::QuoteBody(joined);
}

http::Try JudgeTry(const http::Failure* failure,
                   const http::Response& response) {
  http::Try t;
  if (failure) {
    // A transport failure is retried only when it is transient.
    t.verdict =
        failure->Transient() ? http::Verdict::kRetry : http::Verdict::kFailed;
    return t;
  }
  const long status = response.status;
  // Only 412, 429 and 5xx other than 501 are retried; any other status, success included, returns
  // t as it was constructed. For example 404 returns at once, while 503 is retried with its
  // Retry-After.
  if (status != 412 && status != 429 &&
      (status < 500 || status > 599 || status == 501))
    return t;
  t.verdict = http::Verdict::kRetry;
  // Bounded only against overflow: the time limit decides whether a pause
  // this long is waited for at all.
  if (status == 429 || status == 503)
    t.asked = http::RetryAfter(response, std::chrono::hours(24));
  return t;
}

struct Client::Handle {
  explicit Handle(http::Tls tls) : http(std::move(tls)) {}
  http::Client http;
  std::string base;  // the address without query and trailing "/"
  // Used when the config supplies no sleeper of its own.
  base::SystemSleeper own_sleeper;
};

base::Error DefaultConfig(ClientConfig* config) {
  ClientConfig c;
  // Each setting comes from one variable.
  c.address = platform::FirstEnv({"VAULT_ADDR"});
  c.ca_cert = platform::FirstEnv({"VAULT_CACERT"});
  c.ca_path = platform::FirstEnv({"VAULT_CAPATH"});
  c.client_cert = platform::FirstEnv({"VAULT_CLIENT_CERT"});
  c.client_key = platform::FirstEnv({"VAULT_CLIENT_KEY"});
  c.tls_server_name = platform::FirstEnv({"VAULT_TLS_SERVER_NAME"});
  c.name_space = platform::FirstEnv({"VAULT_NAMESPACE"});
  // Only a nonempty value is parsed. A bad value fails the whole call, and *config stays untouched
  // because c is copied in only at the end.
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
    // from_chars must consume the whole text: "3x" and " 3" are refused, as is a value too large
    // for an int, and "-1" parses but fails the n < 0 test.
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
  // Cleared first, so every failure leaves *client empty.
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
  // A parse failure, or any scheme besides http and https, is refused.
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
  // Trailing slashes are trimmed, so the "/v1/" that UrlFor appends is never preceded by another
  // slash.
  while (!handle->base.empty() && handle->base.back() == '/')
    handle->base.pop_back();
  client->reset(new Client(config, std::move(handle)));
  return {};
}

Client::Client(ClientConfig config, std::unique_ptr<Handle> handle)
    : config_(std::move(config)), handle_(std::move(handle)) {}

Client::~Client() = default;

std::string Client::UrlFor(const std::string& path) const {
  // The path is escaped one segment at a time, so its slashes stay separators.
  return handle_->base + "/v1/" + EscapePath(path);
}

base::Error Client::Attempt(const std::string& method, const std::string& url,
                            const std::string* body, milliseconds limit,
                            Response* response, http::Try* judgement) {
  *response = Response();
  http::Request request;
  request.method = method;
  request.url = url;
  // Redirects come back as answers instead of being followed, and StatusError reports a 307
  // together with its Location.
  request.redirects = http::Redirects::kReturn;
  request.headers = {{"X-Vault-Request", "true"}, {"User-Agent", "tarvik"}};
  // The token and namespace headers go out only when they are set.
  if (!token_.empty()) request.headers.emplace_back("X-Vault-Token", token_);
  if (!config_.name_space.empty())
    request.headers.emplace_back("X-Vault-Namespace", config_.name_space);
  std::optional<http::TextBody> text;
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("Expect", "");
    // text lives in this frame, and request.body points into it, so the body stays valid for the
    // Send below.
    text.emplace(*body);
    request.body = &*text;
    request.body_length = text->Length();
  }
  // A zero limit is passed when no timeout is configured, since RunWithRetries then gives 0.
  request.limits.total = limit;
  request.limits.connect = config_.connect_timeout;
  request.limits.handshake = config_.handshake_timeout;

  http::Response answer;
  http::Failure failure;
  base::Error err = handle_->http.Send(request, &answer, &failure);
  *judgement = JudgeTry(err ? &failure : nullptr, answer);
  if (err) return base::Error(failure.cause);
  response->status = answer.status;
  response->location = answer.Header("Location");
  // The asked pause is kept in the response, so StatusError can name it once the retries stop.
  response->asked = judgement->asked;
  response->body = std::move(answer.body);
  return {};
}

namespace {

// Vault's pauses: before the n-th retry n times a random 1 to 1.5 seconds,
// or the pause the server asked for when that is longer, and no pause that
// would pass the time limit.
class VaultRetries : public http::RetryPolicy {
 public:
  VaultRetries(const ClientConfig& config, base::Sleeper& sleeper,
               base::Clock::TimePoint deadline)
      : config_(config), sleeper_(sleeper), deadline_(deadline) {}

  bool Again(http::Try* last) override {
    const milliseconds asked = last->asked;
    // max_retries counts retries, so with 0 only the first try is made.
    if (made_ >= config_.max_retries) return false;
    // Before the first retry made_ is 0, so the pause is 1 to 1.5 s; before the third retry it is
    // 3 to 4.5 s. A server asking for 10 s wins over both. With a timeout set, a pause that would
    // reach the deadline ends the retries instead of sleeping.
    milliseconds pause = std::max<milliseconds>(
        asked, milliseconds(static_cast<long long>((made_ + 1) *
                                                   span_(random_) * 1000)));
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
  // Seeded from random_device for each policy, so each Send draws its own pauses.
  std::mt19937 random_{std::random_device{}()};
  std::uniform_real_distribution<double> span_{1.0, 1.5};
};

}  // namespace

base::Error RunWithRetries(const ClientConfig& config, base::Sleeper& sleeper,
                           const AttemptFunction& attempt) {
  base::Clock& clock = *config.clock;
  // A timeout of zero or less means no limit: every attempt gets a zero limit, and VaultRetries
  // skips its deadline check.
  const bool limited = config.timeout.count() > 0;
  const auto deadline = clock.Now() + config.timeout;
  VaultRetries retries(config, sleeper, deadline);
  http::Try last = http::Retrying(&retries, [&] {
    http::Try t;
    milliseconds limit(0);
    if (limited) {
      // Each attempt gets only what is left before the single deadline, so the timeout covers all
      // tries and pauses together.
      limit = std::chrono::duration_cast<milliseconds>(deadline - clock.Now());
      // Once the deadline has passed, a Try without an error is returned and no request is made;
      // if no attempt ran before, the response keeps status 0.
      if (limit.count() <= 0) return t;
    }
    base::Error err = attempt(limit, &t);
    t.err = err;
    return t;
  });
  // Only the last try's error counts; a refusing status is no error here and is left for the
  // caller to judge.
  return last.err;
}

base::Error Client::Send(const std::string& method, const std::string& path,
                         const std::string* body, Response* response) {
  const std::string url = UrlFor(path);
  // A sleeper from the config takes precedence over the handle's own.
  base::Sleeper& sleeper =
      config_.sleeper ? *config_.sleeper : handle_->own_sleeper;
  *response = Response();
  base::Error err = RunWithRetries(
      config_, sleeper, [&](milliseconds limit, http::Try* judgement) {
        return Attempt(method, url, body, limit, response, judgement);
      });
  if (err) {
    return base::Error("не удалось выполнить " + method + " /v1/" + path +
                       ": " + err.Message());
  }
  // Status 0 without an error means no answer was recorded, which happens when the deadline passed
  // before any attempt ran.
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
  // The path is cleaned first, so empty, "." and ".." segments never reach the URL or the
  // messages.
  const std::string clean = CleanPath(path);
  Response response;
  if (base::Error err = Send("PUT", clean, &body, &response)) return err;
  if (response.status < 200 || response.status > 299)
    return StatusError("PUT", clean, response);
  // An empty body is success with no answer.
  if (response.body.empty()) return {};
  nlohmann::json j;
  if (base::Error err = ParseBody(response.body, &j)) return err;
  *answer = std::move(j);
  return {};
}

base::Error Client::Read(const std::string& path,
                         std::optional<nlohmann::json>* answer) {
  answer->reset();
  const std::string clean = CleanPath(path);
  Response response;
  if (base::Error err = Send("GET", clean, nullptr, &response)) return err;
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
    return StatusError("GET", clean, response);
  if (response.body.empty()) return {};
  nlohmann::json j;
  if (base::Error err = ParseBody(response.body, &j)) return err;
  *answer = std::move(j);
  return {};
}

std::string CleanPath(const std::string& path) {
  std::vector<std::string> kept;
  for (std::string& segment : base::Split(path, "/")) {
    // "a//b/./../c" gives "a/c", and "../x" gives "x", because a ".." at the start has nothing to
    // drop.
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(segment));
  }
  return base::Join(kept, "/");
}

std::string EscapePath(const std::string& path) {
  std::vector<std::string> segments = base::Split(path, "/");
  for (std::string& segment : segments)
    segment = http::EscapePathSegment(segment);
  // Only the segments are escaped; Join puts the slashes back between them.
  return base::Join(segments, "/");
}

bool ParseDuration(const std::string& text, milliseconds* out) {
  if (text.empty()) return false;
  // Plain digits are whole seconds, up to 10^9: "30" gives 30 s.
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
  // Otherwise the text is a run of number-and-unit pairs, and they are summed: "1m30s" is 60000 +
  // 30000 = 90000 ms, and "1.5h" is 5400000 ms.
  double total = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    while (i < text.size() &&
           ((text[i] >= '0' && text[i] <= '9') || text[i] == '.'))
      ++i;
    // A unit without a number, a sign or any other stray character fails the whole text.
    if (i == start) return false;
    double number = 0;
    auto [end, ec] =
        std::from_chars(text.data() + start, text.data() + i, number);
    // from_chars must take every scanned character, so "1.2.3s" fails.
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
  // Sums above 10^15 ms are refused, and the cast cuts off fractions of a millisecond, so "500us"
  // gives 0 ms.
  if (total > 1e15) return false;
  *out = milliseconds(static_cast<long long>(total));
  return true;
}

}  // namespace vault
