#include "app/app.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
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
// The run ends without the static destructors: the connection threads of
// an upload and its hashing thread may still be inside libcurl and TLS,
// whose global state those destructors would tear down under them.
[[noreturn]] void EndOnLogFailure(const std::string& line) {
  platform::Write(platform::Stream::kErr, line);
  std::fflush(nullptr);
  std::_Exit(1);
}

// The command line as the parser read it, before anything is shown.
struct CommandLine {
  std::string program;
  config::ParseOutcome outcome;
  config::GlobalConf settings;
};

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  line.program =
      base::BaseName(args.empty() ? "tarvik" : args[0], platform::kIsWindows);
  std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1),
                                args.end());
  line.outcome = config::ParseArgs(rest, &line.settings);
  return line;
}

// What a refused command line shows on standard error, as one line.
std::string RefusalLine(const CommandLine& line) {
  return line.program + ": error: " + line.outcome.message;
}

// A typo in a scheduled task's arguments is a failed night too.
void ReportRefusedLine(const CommandLine& line, const logger::RunRecord& run) {
  logger::ReportFailureEvent(logger::RefusedLineEventText(
      run.start, logger::WorkingFolder(), RefusalLine(line)));
}

// Shows help, --version alone or a refused command line, which end the run
// here; a refused command line writes its event too. Returns the exit
// status.
int ShowInstead(const CommandLine& line, const logger::RunRecord& run) {
  switch (line.outcome.kind) {
    case config::ParseOutcome::kHelp:
      platform::Write(
          platform::Stream::kOut,
          config::HelpText(line.program, line.outcome.command_path));
      return 0;
    case config::ParseOutcome::kVersion:
      platform::Write(
          platform::Stream::kErr,
          logger::Timestamp() + " Версия программы: " + appVersion + "\n");
      return 0;
    case config::ParseOutcome::kError:
      platform::Write(platform::Stream::kErr, RefusalLine(line) + "\n");
      ReportRefusedLine(line, run);
      return 1;
    case config::ParseOutcome::kCommand:
      break;
  }
  return 0;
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
// Runs the handler of |route|. What the standard library may throw in it
// (memory, a stream) is one more failure of the command, reported and
// recorded as any other, not an abort that leaves no trace.
base::Error HandleCatching(const Route& route,
                           const config::GlobalConf& settings) {
  try {
    return route.handler(settings);
  } catch (const std::exception& e) {
    return base::Error(std::string("Внутренняя ошибка: ") + e.what());
  } catch (...) {
    return base::Error("Внутренняя ошибка");
  }
}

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
    err = HandleCatching(*route, *settings);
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

// The log folder is another run's: a command ends at once, with one line
// and its event, and the rest show what they always show. Nothing in the
// folder changes.
int BesideAnotherRun(const CommandLine& line,
                     const logger::FolderClaim& claim) {
  if (line.outcome.kind == config::ParseOutcome::kCommand) {
    std::string text = logger::BusyFolderText(claim.run.command, claim.holder,
                                              logger::WorkingFolder());
    logger::ReportAside(text);
    logger::ReportFailureEvent(text);
    return 1;
  }
  platform::Write(platform::Stream::kOut, logger::StartLine());
  return ShowInstead(line, claim.run);
}

// The log folder or its files could not be set up: monitoring still hears
// of a command that could not run, or of a refused command line.
int FailBeforeLogs(const base::Error& err, const CommandLine& line,
                   logger::RunRecord run) {
  if (line.outcome.kind == config::ParseOutcome::kError) {
    ReportRefusedLine(line, run);
  } else if (line.outcome.kind == config::ParseOutcome::kCommand &&
             FindRoute(line.outcome.command_path)) {
    run.end = logger::LocalTime(std::time(nullptr));
    run.exit_status = 1;
    run.error = err.Message();
    logger::RecordFailedStart(run);
  }
  return Fail(err, err.Prefix());
}

}  // namespace

int Run(const std::vector<std::string>& args) {
  std::time_t start = std::time(nullptr);
  logger::SetLogFailureHandler(EndOnLogFailure);
  // The run's settings: from the command line, maybe replaced by the
  // settings file, then read by the handler alone.
  CommandLine line = ParseCommandLine(args);
  logger::FolderClaim claim;
  claim.run.command = RunName(line.outcome);
  claim.run.start = logger::LocalTime(start);
  base::Error err = logger::ClaimLogFolder(&claim);
  if (!err && claim.held_elsewhere) return BesideAnotherRun(line, claim);
  if (!err) err = logger::InitLogFiles(claim);
  if (err) return FailBeforeLogs(err, line, claim.run);
  logger::NoteRun(claim.run.command, start);
  if (line.outcome.kind != config::ParseOutcome::kCommand)
    return ShowInstead(line, claim.run);
  const std::string& path = line.outcome.command_path;
  const Route* route = FindRoute(path);
  std::string error;
  // A path without a handler performs nothing: monitoring does not hear of it.
  if (!route) return Perform(path, route, &line.settings, &error);
  logger::RunRecord record = claim.run;
  logger::RecordCommandStart(record);
  record.exit_status = Perform(path, route, &line.settings, &record.error);
  record.end = logger::LocalTime(std::time(nullptr));
  logger::RecordCommandEnd(record);
  return record.exit_status;
}

}  // namespace app
