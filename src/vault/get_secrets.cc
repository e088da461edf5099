#include "vault/get_secrets.h"

namespace vault {

std::string FormatVaultServer(const VaultServer& s) {
  return "{" + s.TARVIK_PATH + " " + s.CLUSTER_1C_USER + " " + s.CLUSTER_1C_PASS +
         " " + s.COMMON_1C_USER + " " + s.COMMON_1C_USER_PASSWORD + " " +
         s.JENKINS_USER + " " + s.JENKINS_PASS + " " + s.MSSQL_1C_USER + " " +
         s.MSSQL_1C_PASS + " " + s.TEMP_SQL_FILE + "}";
}

common::Error GetServerSecrets(config::Vault&, VaultServer*) {
  return common::Error("not built yet");
}

common::Error GetNextcloudUserPass(config::Vault, const config::GlobalConf&,
                                   std::string*) {
  return common::Error("not built yet");
}

}  // namespace vault
