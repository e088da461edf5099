// Decoding a secret's key/value pairs (compact JSON, keys in byte order) into
// the records the callers need.
#ifndef TARVIK_VAULT_RECORDS_H_
#define TARVIK_VAULT_RECORDS_H_

#include <map>
#include <string>

#include "base/error.h"
#include "vault/get_secrets.h"

namespace vault {

// Fills the fields of |server| from the keys equal to their names, letter
// case ignored; of several keys for one field the last in byte order wins.
// Other keys are ignored. A matching value must be a string; null leaves the
// field as it is. "null" gives an empty record.
base::Error decodeVaultServer(const std::string& json, VaultServer* server);

// Every value must be a string or null (an empty text). "null" gives an
// empty table.
base::Error decodeNextcloudTable(const std::string& json,
                                 std::map<std::string, std::string>* table);

}  // namespace vault

#endif  // TARVIK_VAULT_RECORDS_H_
