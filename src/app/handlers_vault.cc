#include "app/handlers.h"
#include "config/settings_file.h"
#include "logger/logger.h"
#include "platform/platform.h"
#include "vault/get_secrets.h"

namespace app {

void processVaultServerSecrets() {
  const std::string prefix = "[VAULT]";
  logger::LogOutput("Работаем с VAULT", prefix);
  // This command reads its Vault settings from the top level of the settings
  // file, not from the command line.
  config::Vault settings;
  if (base::Error err = config::GetVaultConf(CLI.ConfigFile, &settings))
    logger::Fail(err.Message(), prefix);
  vault::VaultServer server;
  if (base::Error err = vault::GetServerSecrets(settings, &server))
    logger::Fail(err.Message(), prefix);
  platform::Write(platform::Stream::kOut,
                  "server: " + vault::FormatVaultServer(server) + "\n");
  logger::LogOutput(
      "Vault работает, секреты сервера были успешно получены и прочитаны",
      prefix);
}

}  // namespace app
