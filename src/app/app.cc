#include "app/app.h"

#include <cstdlib>
#include <ctime>
#include <string_view>

#include "app/handlers.h"
#include "base/path_rules.h"
#include "common/files_and_folders.h"
#include "config/parser.h"
#include "config/settings_file.h"
#include "logger/logger.h"
#include "logger/run_record.h"
#include "nextcloud/nextcloud.h"
#include "onec/db.h"
#include "platform/platform.h"
#include "publication/windows.h"
#include "rac/db.h"
#include "sql/mssql.h"
#include "vault/session.h"

namespace app {

namespace {

struct Route {
  std::string_view path;
  base::Error (*handler)(const config::GlobalConf& settings);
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

// A log file that cannot be opened for a record leaves no way to report
// anything else: the dated line on standard error alone, exit status 1.
[[noreturn]] void EndOnLogFailure(const std::string& line) {
  platform::Write(platform::Stream::kErr, line);
  std::exit(1);
}

// Parses the command line into |settings|. Help, --version alone and parse
// failures are shown here; they end the run.
config::ParseOutcome ParseCommandLine(const std::vector<std::string>& args,
                                      config::GlobalConf* settings) {
  std::string program =
      base::BaseName(args.empty() ? "tarvik" : args[0], platform::kIsWindows);
  std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1),
                                args.end());
  config::ParseOutcome outcome = config::ParseArgs(rest, settings);
  switch (outcome.kind) {
    case config::ParseOutcome::kCommand:
      break;
    case config::ParseOutcome::kHelp:
      platform::Write(platform::Stream::kOut,
                      config::HelpText(program, outcome.command_path));
      break;
    case config::ParseOutcome::kVersion:
      platform::Write(
          platform::Stream::kErr,
          logger::Timestamp() + " Версия программы: " + appVersion + "\n");
      break;
    case config::ParseOutcome::kError:
      platform::Write(platform::Stream::kErr,
                      program + ": error: " + outcome.message + "\n");
      break;
  }
  return outcome;
}

// What the log folder calls the run: its command path, or what it did
// instead.
std::string RunName(const config::ParseOutcome& outcome) {
  switch (outcome.kind) {
    case config::ParseOutcome::kCommand:
      return outcome.command_path;
    case config::ParseOutcome::kHelp:
      return "help";
    case config::ParseOutcome::kVersion:
      return "version";
    case config::ParseOutcome::kError:
      break;
  }
  return "unknown";
}

// A named settings file that exists replaces the whole of |settings|.
base::Error loadConf(config::GlobalConf* settings) {
  const std::string path = settings->ConfigFile;
  if (path.empty() || !common::PathExist(path)) return base::Error();
  config::GlobalConf conf;
  if (base::Error err = config::GetAllConf(path, &conf)) return err;
  platform::Write(platform::Stream::kOut,
                  "Глобальные настройки из файла " + path + " загружены\n");
  conf.ConfigFile = path;
  *settings = conf;
  return base::Error();
}

// Loads the settings file over |settings| and runs the handler of |route|,
// when the command has one; returns the exit status, and the text of the
// failure that ended the run in |error|.
int Perform(const std::string& path, const Route* route,
            config::GlobalConf* settings, std::string* error) {
  const std::string* prefix = &kSettingsPrefix;
  base::Error err = loadConf(settings);
  if (!err && !route) {
    platform::Write(platform::Stream::kOut,
                    "Команда " + path + " не найдена\n");
    return 0;
  }
  if (!err) {
    prefix = &route->prefix;
    err = route->handler(*settings);
  }
  if (!err) return 0;
  *error = err.Message();
  return Fail(err, *prefix);
}

const Route* FindRoute(const std::string& path) {
  for (const Route& route : kDispatch) {
    if (route.path == path) return &route;
  }
  return nullptr;
}

}  // namespace

int Run(const std::vector<std::string>& args) {
  std::time_t start = std::time(nullptr);
  logger::SetLogFailureHandler(EndOnLogFailure);
  platform::FileLock running;
  if (base::Error err = logger::InitLogFiles(&running))
    return Fail(err, err.Prefix());
  // The run's settings: from the command line, maybe replaced by the
  // settings file, then read by the handler alone.
  config::GlobalConf settings;
  config::ParseOutcome parsed = ParseCommandLine(args, &settings);
  logger::NoteRun(RunName(parsed), start);
  if (parsed.kind != config::ParseOutcome::kCommand)
    return parsed.kind == config::ParseOutcome::kError ? 1 : 0;
  const Route* route = FindRoute(parsed.command_path);
  std::string error;
  // A path without a handler performs nothing: monitoring does not hear of it.
  if (!route) return Perform(parsed.command_path, route, &settings, &error);
  logger::RunRecord record;
  record.command = parsed.command_path;
  record.start = logger::LocalTime(start);
  logger::RecordCommandStart(record);
  record.exit_status =
      Perform(parsed.command_path, route, &settings, &record.error);
  record.end = logger::LocalTime(std::time(nullptr));
  logger::RecordCommandEnd(record);
  return record.exit_status;
}

}  // namespace app
