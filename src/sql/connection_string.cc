#include "sql/connection_string.h"

#include "base/text.h"

namespace sql {

namespace {

constexpr char kFreeTds[] = "FreeTDS";
constexpr int kDefaultPort = 1433;

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string Attribute(std::string_view key, std::string_view value) {
  return std::string(key) + "=" + ConnectionValue(value) + ";";
}

}  // namespace

std::vector<std::string> PreferredDrivers(bool windows) {
  return {"ODBC Driver 18 for SQL Server", "ODBC Driver 17 for SQL Server",
          windows ? "SQL Server" : kFreeTds};
}

base::Error ChooseDriver(const std::vector<std::string>& installed,
                         bool windows, std::string* driver) {
  std::vector<std::string> preferred = PreferredDrivers(windows);
  for (const std::string& name : preferred) {
    for (const std::string& candidate : installed) {
      if (EqualIgnoringAsciiCase(name, candidate)) {
        *driver = candidate;
        return {};
      }
    }
  }
  std::vector<std::string> quoted;
  for (const std::string& name : preferred)
    quoted.push_back("\"" + name + "\"");
  return base::Error("Не найден ODBC-драйвер для MS SQL: искали " +
                     base::Join(quoted, ", "));
}

Login LoginFor(std::string_view user) {
  if (user.empty()) return Login::kIntegrated;
  if (user.find('\\') != std::string_view::npos) return Login::kWindowsAccount;
  return Login::kSqlServer;
}

base::Error BuildConnectionString(const ConnectionSettings& settings,
                                  std::string* connection_string) {
  bool freetds = EqualIgnoringAsciiCase(settings.driver, kFreeTds);
  std::string text =
      "Driver={" + base::ReplaceAll(settings.driver, "}", "}}") + "};";
  if (settings.windows) {
    // Shared memory reaches only the default instance of this machine.
    text += Attribute("Server", "lpc:" + settings.server);
  } else if (freetds) {
    text += Attribute("Server", "127.0.0.1");
    text += Attribute("Port", std::to_string(kDefaultPort));
  } else {
    text +=
        Attribute("Server", "tcp:127.0.0.1," + std::to_string(kDefaultPort));
  }
  text += Attribute("Database", settings.database);
  text += Attribute("APP", "tarvik");
  if (freetds) {
    text += Attribute("Encryption", "off");
    text += Attribute("ClientCharset", "UTF-8");
  } else {
    text += Attribute("Encrypt", "no");
  }
  switch (LoginFor(settings.user)) {
    case Login::kIntegrated:
      text += Attribute("Trusted_Connection", "yes");
      break;
    case Login::kWindowsAccount:
      // FreeTDS logs a domain account in over NTLM; the Microsoft drivers
      // only log in as the account that runs the program.
      if (!freetds) {
        return base::Error(
            "Драйвер \"" + settings.driver +
            "\" не умеет входить под учётной записью Windows с паролем (" +
            settings.user +
            "): оставьте пользователя MS SQL пустым, чтобы войти под "
            "учётной записью, от имени которой запущена программа");
      }
      text += Attribute("UID", settings.user);
      text += Attribute("PWD", settings.password);
      break;
    case Login::kSqlServer:
      if (!freetds) text += Attribute("Trusted_Connection", "no");
      text += Attribute("UID", settings.user);
      text += Attribute("PWD", settings.password);
      break;
  }
  *connection_string = text;
  return {};
}

std::string ConnectionValue(std::string_view value) {
  bool plain = value.find_first_of(";{}") == std::string_view::npos &&
               (value.empty() || (value.front() != ' ' && value.back() != ' '));
  if (plain) return std::string(value);
  return "{" + base::ReplaceAll(value, "}", "}}") + "}";
}

std::string HideSecret(std::string_view text, std::string_view secret) {
  if (secret.empty()) return std::string(text);
  // The escaped form first: it may hold the secret itself.
  std::string escaped = base::ReplaceAll(secret, "}", "}}");
  std::string hidden = base::ReplaceAll(text, escaped, "***");
  return base::ReplaceAll(hidden, secret, "***");
}

}  // namespace sql
