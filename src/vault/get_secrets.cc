#include "vault/get_secrets.h"

#include <map>

#include "common/host.h"
#include "logger/logger.h"
#include "vault/records.h"
#include "vault/session.h"

namespace vault {

std::string FormatVaultServer(const VaultServer& s) {
  return "{" + s.TARVIK_PATH + " " + s.CLUSTER_1C_USER + " " +
         s.CLUSTER_1C_PASS + " " + s.COMMON_1C_USER + " " +
         s.COMMON_1C_USER_PASSWORD + " " + s.JENKINS_USER + " " +
         s.JENKINS_PASS + " " + s.MSSQL_1C_USER + " " + s.MSSQL_1C_PASS + " " +
         s.TEMP_SQL_FILE + "}";
}

base::Error GetServerSecrets(config::Vault& c, VaultServer* server) {
  *server = VaultServer();
  config::VaultServerSecrets& s = c.ServerSecrets;
  if (s.ServerName.empty()) {
    if (base::Error err = common::GetHostname(&s.ServerName)) return err;
  }
  const std::string path =
      getSecretPath(s.ApiKeySecrets, s.SecretPath, {s.JiraKey, s.ServerName});
  logger::LogOutput("Получаем данные по серверу " + s.ServerName, logPrefix);

  std::string raw;
  if (base::Error err = getRawSecrets(c, path, &raw)) return err;
  if (base::Error err = decodeVaultServer(raw, server))
    return base::Error("Невозможно разобрать JSON секрета: " + err.Message());
  logger::LogOutput("Получение данных по серверу: УСПЕХ!", logPrefix);
  return {};
}

base::Error GetNextcloudUserPass(const config::Vault& v,
                                 std::string* password) {
  password->clear();
  const config::VaultNextcloudSecrets& s = v.NextcloudSecrets;
  const std::string path = getSecretPath(s.ApiKeySecrets, s.SecretPath, {});
  logger::LogOutput("Получаем данные по Nextcloud", logPrefix);

  std::string raw;
  if (base::Error err = getRawSecrets(v, path, &raw)) return err;
  std::map<std::string, std::string> table;
  if (base::Error err = decodeNextcloudTable(raw, &table))
    return base::Error("Невозможно разобрать JSON секрета: " + err.Message());
  logger::LogOutput("Успешное получение пароля пользователя " + s.SecretKey,
                    logPrefix);
  // A secret without the key gives an empty password, not an error.
  if (auto it = table.find(s.SecretKey); it != table.end())
    *password = it->second;
  return {};
}

}  // namespace vault
