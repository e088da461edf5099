// Opening a logged-in Vault connection and reading one secret from a
// key/value engine of version 2.
#ifndef TARVIK_VAULT_SESSION_H_
#define TARVIK_VAULT_SESSION_H_

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/conf.h"
#include "vault/client.h"

namespace vault {

// Every message of the package is reported under this prefix.
inline const std::string logPrefix = "[VAULT]";

// A Vault connection: the client (carrying the token once logged in) and the
// settings it was opened with. It lives for one secret read.
struct Vault {
  std::unique_ptr<Client> client;
  config::Vault parameters;

  // AppRole login with parameters.RoleId and parameters.SecretId. On success
  // the client keeps the token for every later request and |answer| holds
  // the server's login answer.
  base::Error login(std::optional<nlohmann::json>* answer);
};

// Creates the client for p.VaultURL (the Vault client environment otherwise
// in force) and logs in. On error |vault| is left empty.
base::Error newVaultAppRoleClient(const config::Vault& p, Vault* vault);

// newVaultAppRoleClient, its error wrapped as a failed connection.
base::Error getVaultConnect(const config::Vault& c, Vault* vault);

// "<mountPath>/data/<pathSecret>" with %1%, %2%, ... replaced by the values in
// order, each pass working on the result of the one before.
std::string getSecretPath(const std::string& mountPath,
                          const std::string& pathSecret,
                          const std::vector<std::string>& replacements);

// Logs in with |c| and reads the secret at |secretPath| (a data path). |raw|
// receives the secret's own key/value pairs as compact JSON, keys in byte
// order ("null" when the answer holds none).
base::Error getRawSecrets(const config::Vault& c, const std::string& secretPath,
                          std::string* raw);

}  // namespace vault

#endif  // TARVIK_VAULT_SESSION_H_
