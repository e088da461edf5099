// The ODBC driver that talks to SQL Server, and the connection string that
// tells it where to go and how to log in.
#ifndef TARVIK_SQL_CONNECTION_STRING_H_
#define TARVIK_SQL_CONNECTION_STRING_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace sql {

// The SQL Server drivers tarvik can use, most preferred first.
std::vector<std::string> PreferredDrivers(bool windows);

// The first preferred driver among |installed| (names compared ignoring
// letter case), or an error naming the drivers looked for.
base::Error ChooseDriver(const std::vector<std::string>& installed,
                         bool windows, std::string* driver);

enum class Login {
  kIntegrated,      // the account that runs tarvik; no password is sent
  kWindowsAccount,  // "domain\name" with its password
  kSqlServer,       // a SQL Server login with its password
};

// Empty user: integrated; a user with a backslash: that Windows account;
// any other: a SQL Server login.
Login LoginFor(std::string_view user);

struct ConnectionSettings {
  std::string driver;  // from ChooseDriver
  std::string server;  // a name of this machine, from ResolveLocalServer
  std::string database;
  std::string user;
  std::string password;
  bool windows = false;  // the platform tarvik runs on
};

// The connection string for the default instance on this machine: shared
// memory on Windows, 127.0.0.1 on the default port elsewhere; encryption
// off; application name "tarvik". Fails when the driver cannot log in the
// way the user name asks for.
base::Error BuildConnectionString(const ConnectionSettings& settings,
                                  std::string* connection_string);

// The password attribute exactly as BuildConnectionString writes it
// ("PWD=...;"), or empty when the connection string carries no password.
std::string PasswordAttribute(const ConnectionSettings& settings);

// |value| as a connection-string value for the driver manager and the
// Microsoft drivers: in braces, with "}" doubled, when it holds a character
// that could end it or start another attribute.
std::string ConnectionValue(std::string_view value);

// |value| as a connection-string value that both the driver manager and
// FreeTDS read back unchanged. FreeTDS ends a braced value at the first "}"
// that a ";" follows and keeps "}}" as two characters, so a value goes
// unbraced unless it holds a ";" or begins with "{", and then in braces only
// when it holds no "}". False when no form serves.
bool FreeTdsValue(std::string_view value, std::string* out);

// |text| with every copy of |attribute| (from PasswordAttribute) shown as
// "PWD=***;". Nothing else changes: the password's characters elsewhere in a
// driver's message are the message's own words.
std::string HideSecret(std::string_view text, std::string_view attribute);

}  // namespace sql

#endif  // TARVIK_SQL_CONNECTION_STRING_H_
