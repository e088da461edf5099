#include "app/app.h"

#include <cstdlib>
#include <string_view>

#include "app/handlers.h"
#include "base/path_rules.h"
#include "common/files_and_folders.h"
#include "config/parser.h"
#include "config/settings_file.h"
#include "logger/logger.h"
#include "platform/platform.h"

namespace app {

config::GlobalConf CLI;

namespace {

struct Route {
  std::string_view path;
  void (*handler)();
};

const Route kDispatch[] = {
    {"publication", processPublications},
    {"rac createdb", processRacCreatedb},
    {"onec createdb", processCreatedb},
    {"sql exec-file", processSQL},
    {"sql exec-query", processQuery},
    {"nextcloud upload", processNextcloudUpload},
    {"nextcloud download", processNextcloudDownload},
    {"vault server-secrets", processVaultServerSecrets},
};

const char kSettingsPrefix[] = "[Загрузка настроек]";

// Parses the command line into CLI. Help, --version alone and parse failures
// end the process here.
std::string ParseCommandLine(const std::vector<std::string>& args) {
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
      std::exit(0);
    case config::ParseOutcome::kVersion:
      platform::Write(
          platform::Stream::kErr,
          logger::Timestamp() + " Версия программы: " + appVersion + "\n");
      std::exit(0);
    case config::ParseOutcome::kError:
      platform::Write(platform::Stream::kErr,
                      program + ": error: " + outcome.message + "\n");
      std::exit(1);
  }
  return outcome.command_path;
}

// A named settings file that exists replaces the whole of CLI.
void loadConf() {
  if (CLI.ConfigFile.empty() || !common::PathExist(CLI.ConfigFile)) return;
  config::GlobalConf conf;
  if (base::Error err = config::GetAllConf(CLI.ConfigFile, &conf))
    logger::Fail(err.Message(), kSettingsPrefix);
  platform::Write(platform::Stream::kOut, "Глобальные настройки из файла " +
                                              CLI.ConfigFile + " загружены\n");
  conf.ConfigFile = CLI.ConfigFile;
  CLI = conf;
}

}  // namespace

int Run(const std::vector<std::string>& args) {
  logger::InitLogFiles();
  std::string path = ParseCommandLine(args);
  loadConf();
  for (const Route& route : kDispatch) {
    if (route.path == path) {
      route.handler();
      return 0;
    }
  }
  platform::Write(platform::Stream::kOut, "Команда " + path + " не найдена\n");
  return 0;
}

}  // namespace app
