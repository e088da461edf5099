// Reading this server's secrets, and the Nextcloud password, from Vault.
#ifndef TARVIK_VAULT_GET_SECRETS_H_
#define TARVIK_VAULT_GET_SECRETS_H_

#include <string>

#include "base/error.h"
#include "config/conf.h"

namespace vault {

// The secrets of one server, in the order they are printed.
struct VaultServer {
  std::string TARVIK_PATH;
  std::string CLUSTER_1C_USER;
  std::string CLUSTER_1C_PASS;
  std::string COMMON_1C_USER;
  std::string COMMON_1C_USER_PASSWORD;
  std::string JENKINS_USER;
  std::string JENKINS_PASS;
  std::string MSSQL_1C_USER;
  std::string MSSQL_1C_PASS;
  std::string TEMP_SQL_FILE;
};

// "{v1 v2 ... v10}": the ten values in field order, one blank between.
std::string FormatVaultServer(const VaultServer& s);

// Reads the server's secrets. An empty ServerSecrets.ServerName in |c| is
// filled with the host name.
base::Error GetServerSecrets(config::Vault& c, VaultServer* server);

// Logs in with |v| and returns the password stored under
// v.NextcloudSecrets.SecretKey.
base::Error GetNextcloudUserPass(const config::Vault& v, std::string* password);

}  // namespace vault

#endif  // TARVIK_VAULT_GET_SECRETS_H_
