#include "sql/connection_string.h"

#include "base/text.h"

namespace sql {

namespace {

constexpr char kFreeTds[] = "FreeTDS";
constexpr int kDefaultPort = 1433;

// Writes |key|=|value|; for FreeTDS, fails naming |what| when the value
// cannot be written so that it arrives unchanged.
base::Error AddAttribute(std::string* text, std::string_view key,
                         std::string_view value, bool freetds,
                         const char* what) {
  std::string written;
  if (!freetds) {
    written = ConnectionValue(value);
  } else if (!FreeTdsValue(value, &written)) {
    return base::Error(std::string(what) +
                       " нельзя передать драйверу FreeTDS: в значении есть "
                       "\"}\" вместе с \";\" или с \"{\" в начале. Измените "
                       "значение или установите драйвер \"ODBC Driver 18 for "
                       "SQL Server\"");
  }
  *text += std::string(key) + "=" + written + ";";
  return {};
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
      if (base::EqualIgnoringAsciiCase(name, candidate)) {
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
  bool freetds = base::EqualIgnoringAsciiCase(settings.driver, kFreeTds);
  std::string text =
      "Driver={" + base::ReplaceAll(settings.driver, "}", "}}") + "};";
  if (settings.windows) {
    // Shared memory reaches only the default instance of this machine.
    text += "Server=" + ConnectionValue("lpc:" + settings.server) + ";";
  } else if (freetds) {
    text += "Server=127.0.0.1;Port=" + std::to_string(kDefaultPort) + ";";
  } else {
    text += "Server=tcp:127.0.0.1," + std::to_string(kDefaultPort) + ";";
  }
  if (base::Error err = AddAttribute(&text, "Database", settings.database,
                                     freetds, "Имя базы MS SQL"))
    return err;
  text += "APP=tarvik;";
  text += freetds ? "Encryption=off;ClientCharset=UTF-8;" : "Encrypt=no;";
  switch (LoginFor(settings.user)) {
    case Login::kIntegrated:
      text += "Trusted_Connection=yes;";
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
      [[fallthrough]];
    case Login::kSqlServer:
      if (!freetds) text += "Trusted_Connection=no;";
      if (base::Error err = AddAttribute(&text, "UID", settings.user, freetds,
                                         "Имя пользователя MS SQL"))
        return err;
      if (base::Error err = AddAttribute(&text, "PWD", settings.password,
                                         freetds, "Пароль MS SQL"))
        return err;
      break;
  }
  *connection_string = text;
  return {};
}

std::string PasswordAttribute(const ConnectionSettings& settings) {
  if (LoginFor(settings.user) == Login::kIntegrated) return "";
  std::string attribute;
  if (AddAttribute(&attribute, "PWD", settings.password,
                   base::EqualIgnoringAsciiCase(settings.driver, kFreeTds), ""))
    return "";
  return attribute;
}

std::string ConnectionValue(std::string_view value) {
  bool plain = value.find_first_of(";{}") == std::string_view::npos &&
               (value.empty() || (value.front() != ' ' && value.back() != ' '));
  if (plain) return std::string(value);
  return base::Concat({"{", base::ReplaceAll(value, "}", "}}"), "}"});
}

bool FreeTdsValue(std::string_view value, std::string* out) {
  bool semicolon = value.find(';') != std::string_view::npos;
  bool opening = !value.empty() && value.front() == '{';
  if (!semicolon && !opening) {
    *out = std::string(value);
    return true;
  }
  if (value.find('}') != std::string_view::npos) return false;
  *out = base::Concat({"{", value, "}"});
  return true;
}

std::string HideSecret(std::string_view text, std::string_view attribute) {
  if (attribute.empty()) return std::string(text);
  std::string hidden = base::ReplaceAll(text, attribute, "PWD=***;");
  // The same attribute at the very end of the text, its ";" cut off.
  std::string_view last = attribute.substr(0, attribute.size() - 1);
  if (hidden.size() >= last.size() &&
      std::string_view(hidden).substr(hidden.size() - last.size()) == last)
    hidden.replace(hidden.size() - last.size(), last.size(), "PWD=***");
  return hidden;
}

}  // namespace sql
