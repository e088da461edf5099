#include "app/app.h"

#include <optional>
#include <string_view>

#include "app/handlers.h"
#include "base/path_rules.h"
#include "common/files_and_folders.h"
#include "config/parser.h"
#include "config/settings_file.h"
#include "logger/logger.h"
#include "nextcloud/nextcloud.h"
#include "onec/db.h"
#include "platform/platform.h"
#include "publication/windows.h"
#include "rac/db.h"
#include "sql/mssql.h"
#include "vault/common.h"

namespace app {

config::GlobalConf CLI;

namespace {

struct Route {
  std::string_view path;
  base::Error (*handler)();
  // Where the handler's failures are logged unless they name a prefix.
  const std::string& prefix;
};

const Route kDispatch[] = {
    {"publication", processPublications, publication::logPrefix},
    {"rac createdb", processRacCreatedb, rac::logPrefix},
    {"onec createdb", processCreatedb, onec::logPrefix},
    {"sql exec-file", processSQL, sql::logPrefix},
    {"sql exec-query", processQuery, sql::logPrefix},
    {"nextcloud upload", processNextcloudUpload, nextcloud::logPrefix},
    {"nextcloud download", processNextcloudDownload, nextcloud::logPrefix},
    {"vault server-secrets", processVaultServerSecrets, vault::logPrefix},
};

const std::string kSettingsPrefix = "[Загрузка настроек]";

// Reports the failure that ends the run; returns the exit status.
int Fail(const base::Error& err, const std::string& prefix) {
  if (!err.Logged()) {
    platform::Write(platform::Stream::kOut, err.Message() + "\n");
  } else {
    logger::LogOutput(err.Message(),
                      err.Prefix().empty() ? prefix : err.Prefix(), true);
  }
  return 1;
}

// Parses the command line into CLI and returns the command path. Help,
// --version alone and parse failures end the run: then |exit_status| holds
// its status.
std::string ParseCommandLine(const std::vector<std::string>& args,
                             std::optional<int>* exit_status) {
  std::string program =
      base::BaseName(args.empty() ? "tarvik" : args[0], platform::kIsWindows);
  std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1),
                                args.end());
  config::ParseOutcome outcome = config::ParseArgs(rest, &CLI);
  switch (outcome.kind) {
    case config::ParseOutcome::kCommand:
      break;
    case config::ParseOutcome::kHelp:
      platform::Write(platform::Stream::kOut,
                      config::HelpText(program, outcome.command_path));
      *exit_status = 0;
      break;
    case config::ParseOutcome::kVersion:
      platform::Write(
          platform::Stream::kErr,
          logger::Timestamp() + " Версия программы: " + appVersion + "\n");
      *exit_status = 0;
      break;
    case config::ParseOutcome::kError:
      platform::Write(platform::Stream::kErr,
                      program + ": error: " + outcome.message + "\n");
      *exit_status = 1;
      break;
  }
  return outcome.command_path;
}

// A named settings file that exists replaces the whole of CLI.
base::Error loadConf() {
  if (CLI.ConfigFile.empty() || !common::PathExist(CLI.ConfigFile))
    return base::Error();
  config::GlobalConf conf;
  if (base::Error err = config::GetAllConf(CLI.ConfigFile, &conf)) return err;
  platform::Write(platform::Stream::kOut, "Глобальные настройки из файла " +
                                              CLI.ConfigFile + " загружены\n");
  conf.ConfigFile = CLI.ConfigFile;
  CLI = conf;
  return base::Error();
}

}  // namespace

int Run(const std::vector<std::string>& args) {
  logger::InitLogFiles();
  std::optional<int> exit_status;
  std::string path = ParseCommandLine(args, &exit_status);
  if (exit_status) return *exit_status;
  if (base::Error err = loadConf()) return Fail(err, kSettingsPrefix);
  for (const Route& route : kDispatch) {
    if (route.path != path) continue;
    if (base::Error err = route.handler()) return Fail(err, route.prefix);
    return 0;
  }
  platform::Write(platform::Stream::kOut, "Команда " + path + " не найдена\n");
  return 0;
}

}  // namespace app
