// The YAML settings file. Its keys are the settings keys of the model;
// each reader decodes into a fresh, all-empty record (no defaults apply).
#ifndef TARVIK_CONFIG_SETTINGS_FILE_H_
#define TARVIK_CONFIG_SETTINGS_FILE_H_

#include <string>

#include "base/error.h"
#include "config/conf.h"

namespace config {

// The whole record from the file. On failure |conf| is all empty and the
// error is the read error or "в файле <quoted path>: <reader's message>".
base::Error GetAllConf(const std::string& path, GlobalConf* conf);

// The Vault record from the top level of the file (keys url, roleId, ...).
base::Error GetVaultConf(const std::string& path, Vault* vault);

}  // namespace config

#endif  // TARVIK_CONFIG_SETTINGS_FILE_H_
