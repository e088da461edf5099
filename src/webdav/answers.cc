#include "webdav/answers.h"

#include <pugixml.hpp>
#include <string_view>

#include "base/text.h"
#include "http/url.h"

namespace webdav {

namespace {

// Longer error pages are not searched for the server's message.
constexpr size_t kMaxErrorXml = size_t{64} * 1024;
constexpr size_t kMaxMessage = 500;

std::string_view LocalName(const pugi::xml_node& node) {
  std::string_view name = node.name();
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// |text| on one line: runs of white space made one blank, cut at a whole
// UTF-8 character.
std::string OneLine(std::string_view text) {
  std::string line;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = !line.empty();
      continue;
    }
    if (blank) line += ' ';
    blank = false;
    line += c;
  }
  if (line.size() <= kMaxMessage) return line;
  size_t cut = kMaxMessage;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
    --cut;
  return line.substr(0, cut) + "…";
}

// The <s:message> of a sabre error document, or empty.
std::string ServerMessage(const std::string& body) {
  if (body.empty() || body.size() > kMaxErrorXml) return std::string();
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data(), body.size(), pugi::parse_default))
    return std::string();
  pugi::xml_node root = doc.document_element();
  if (LocalName(root) != "error") return std::string();
  for (pugi::xml_node child : root.children())
    if (child.type() == pugi::node_element && LocalName(child) == "message")
      return OneLine(child.child_value());
  return std::string();
}

http::Try Refused(const std::string& method, const Url& url, long status) {
  http::Try t;
  t.verdict = http::Verdict::kRefused;
  t.cause = http::StatusCause(status);
  t.err = base::Error(StatusLine(method, url, status) + "\n" +
                      RefusalAdvice(status));
  return t;
}

}  // namespace

std::string RefusalAdvice(long status) {
  if (status == 429)
    return "Сервер отклоняет вход (код 429): возможно, он заблокировал входы "
           "с адреса этого компьютера после неудачных попыток. Проверьте "
           "логин и пароль и повторите запуск через 30 минут";
  return "Сервер не принял логин или пароль. Проверьте логин и пароль "
         "Nextcloud; если для учётной записи включена двухфакторная "
         "аутентификация или сервер принимает только пароли приложений, "
         "нужен пароль приложения (в Nextcloud: Настройки - Безопасность - "
         "Устройства и сеансы)";
}

bool IsDone(long status) {
  return status == 200 || status == 201 || status == 204;
}

bool InMaintenance(const http::Response& response) {
  if (response.status != 503) return false;
  return base::TrimSpace(response.Header("X-Nextcloud-Maintenance-Mode")) ==
             "1" ||
         base::Contains(base::ToLower(response.body.substr(0, kMaxErrorXml)),
                        "maintenance mode");
}

http::Try JudgeAnswer(const std::string& method, const Url& url,
                      const base::Error& err, const http::Failure& failure,
                      const http::Response& response) {
  http::Try t = http::JudgeTransient(err, failure, response);
  if (err) return t;
  const long status = response.status;
  if (status == 401 || (status == 429 && t.asked.count() == 0))
    return Refused(method, url, status);
  if (InMaintenance(response)) {
    t.verdict = http::Verdict::kMaintenance;
    t.cause = "сервер в режиме обслуживания";
    t.asked = std::chrono::seconds(0);
  } else if (status == 423) {
    t.verdict = http::Verdict::kLocked;
  }
  return t;
}

std::string StatusLine(const std::string& method, const Url& url, long status) {
  return method + " " + http::MaskPassword(url.shown) + ": код ответа " +
         std::to_string(status);
}

std::string RefusalText(const std::string& method, const Url& url,
                        const http::Response& response) {
  std::string text = StatusLine(method, url, response.status);
  std::string id = OneLine(response.Header("X-Request-Id"));
  if (!id.empty()) text += "\nX-Request-Id: " + id;
  std::string message = ServerMessage(response.body);
  if (!message.empty()) text += "\nСообщение сервера: " + message;
  return text + "\nОтвет сервера:\n" + http::QuoteBody(response);
}

}  // namespace webdav
