#include "app/handlers.h"
#include "config/settings_file.h"
#include "logger/logger.h"
#include "platform/platform.h"
#include "vault/get_secrets.h"
#include "vault/session.h"

namespace app {

base::Error processVaultServerSecrets(const config::GlobalConf& settings) {
  logger::LogOutput("Работаем с VAULT", vault::logPrefix);
  // This command reads its Vault settings from the top level of the settings
  // file, not from the command line.
  config::Vault vault_settings;
  if (base::Error err =
          config::GetVaultConf(settings.ConfigFile, &vault_settings))
    return err;
  vault::VaultServer server;
  if (base::Error err = vault::GetServerSecrets(vault_settings, &server))
    return err;
  platform::Write(platform::Stream::kOut,
                  "server: " + vault::FormatVaultServer(server) + "\n");
  logger::LogOutput(
      "Vault работает, секреты сервера были успешно получены и прочитаны",
      vault::logPrefix);
  return base::Error();
}

}  // namespace app
