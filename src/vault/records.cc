#include "vault/records.h"

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace vault {

namespace {

// Parses the secret's JSON, which must be an object or null. Values are never
// quoted in messages: they are secrets.
base::Error ParseObject(const std::string& text, nlohmann::json* out) {
  *out = nlohmann::json::parse(text, nullptr, false);
  if (out->is_discarded())
    return base::Error("данные секрета не являются JSON");
  if (!out->is_object() && !out->is_null())
    return base::Error(
        std::string("данные секрета должны быть объектом JSON, а не ") +
        out->type_name());
  return {};
}

base::Error NotText(const std::string& key, const nlohmann::json& value) {
  return base::Error("значение ключа " + base::Quote(key) +
                     " должно быть строкой, а не " + value.type_name());
}

}  // namespace

base::Error decodeVaultServer(const std::string& json, VaultServer* server) {
  *server = VaultServer();
  nlohmann::json data;
  if (base::Error err = ParseObject(json, &data)) return err;
  if (data.is_null()) return {};

  const std::pair<const char*, std::string VaultServer::*> fields[] = {
      {"TARVIK_PATH", &VaultServer::TARVIK_PATH},
      {"CLUSTER_1C_USER", &VaultServer::CLUSTER_1C_USER},
      {"CLUSTER_1C_PASS", &VaultServer::CLUSTER_1C_PASS},
      {"COMMON_1C_USER", &VaultServer::COMMON_1C_USER},
      {"COMMON_1C_USER_PASSWORD", &VaultServer::COMMON_1C_USER_PASSWORD},
      {"JENKINS_USER", &VaultServer::JENKINS_USER},
      {"JENKINS_PASS", &VaultServer::JENKINS_PASS},
      {"MSSQL_1C_USER", &VaultServer::MSSQL_1C_USER},
      {"MSSQL_1C_PASS", &VaultServer::MSSQL_1C_PASS},
      {"TEMP_SQL_FILE", &VaultServer::TEMP_SQL_FILE},
  };
  VaultServer result;
  for (const auto& [key, value] : data.items()) {  // byte order
    for (const auto& [name, field] : fields) {
      if (!base::EqualIgnoringAsciiCase(key, name)) continue;
      if (value.is_string())
        result.*field = value.get<std::string>();
      else if (!value.is_null())
        return NotText(key, value);
    }
  }
  *server = result;
  return {};
}

base::Error decodeNextcloudTable(const std::string& json,
                                 std::map<std::string, std::string>* table) {
  table->clear();
  nlohmann::json data;
  if (base::Error err = ParseObject(json, &data)) return err;
  if (data.is_null()) return {};
  std::map<std::string, std::string> result;
  for (const auto& [key, value] : data.items()) {
    if (value.is_string())
      result[key] = value.get<std::string>();
    else if (value.is_null())
      result[key] = "";
    else
      return NotText(key, value);
  }
  *table = std::move(result);
  return {};
}

}  // namespace vault
