// Decoding a secret's key/value pairs, as Vault handed them over, into the
// server record and into the Nextcloud table. Whatever the text: a record,
// or an error and an empty record; never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "vault/get_secrets.h"
#include "vault/records.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool IsEmpty(const vault::VaultServer& s) {
  for (const std::string* field :
       {&s.TARVIK_PATH, &s.CLUSTER_1C_USER, &s.CLUSTER_1C_PASS,
        &s.COMMON_1C_USER, &s.COMMON_1C_USER_PASSWORD, &s.JENKINS_USER,
        &s.JENKINS_PASS, &s.MSSQL_1C_USER, &s.MSSQL_1C_PASS, &s.TEMP_SQL_FILE})
    if (!field->empty()) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string json(reinterpret_cast<const char*>(data), size);

  vault::VaultServer server;
  server.TARVIK_PATH = "stale";
  if (base::Error err = vault::decodeVaultServer(json, &server)) {
    Check(!err.Message().empty());
    Check(IsEmpty(server));
  }

  std::map<std::string, std::string> table{{"stale", "value"}};
  if (base::Error err = vault::decodeNextcloudTable(json, &table)) {
    Check(!err.Message().empty());
    Check(table.empty());
  }
  return 0;
}
