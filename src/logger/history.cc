#include "logger/history.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "logger/logger.h"
#include "logger/run_record.h"
#include "platform/platform.h"

namespace logger {

namespace {

// What follows a run's name in the names of its files.
constexpr std::string_view kKinds[] = {"_output.log", "_error.log",
                                       "_interrupted.txt"};
constexpr std::string_view kLogNames[] = {"output.log", "error.log"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "YYYY-MM-DD_HHMMSS_" at the start of |name|.
bool StartsWithRunTime(std::string_view name) {
  static constexpr std::string_view kPattern = "dddd-dd-dd_dddddd_";
  if (name.size() <= kPattern.size()) return false;
  for (size_t i = 0; i < kPattern.size(); ++i) {
    if (kPattern[i] == 'd' ? !IsDigit(name[i]) : name[i] != kPattern[i])
      return false;
  }
  return true;
}

bool Exists(const std::string& path) {
  platform::FileInfo info;
  std::string ignored;
  return !platform::GetFileInfo(platform::PathFromUtf8(path), false, &info,
                                &ignored) ||
         info.type != platform::FileType::kMissing;
}

base::Error MakeFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(platform::PathFromUtf8(path), ec);
  if (ec) return base::Error(base::OsErrorText("mkdir", path, ec.message()));
  return base::Error();
}

// |name|, or with "_2", "_3", ... after it when a run of the same second and
// command is already there.
std::string FreeName(const std::string& history, const std::string& name) {
  for (int n = 1; n < 1000; ++n) {
    std::string candidate = n == 1 ? name : name + "_" + std::to_string(n);
    if (!Exists(history + "/" + candidate + "_output.log") &&
        !Exists(history + "/" + candidate + "_error.log"))
      return candidate;
  }
  return name;
}

// A log file opened for the move, with what it holds.
struct OpenLog {
  std::string path;
  std::string name;
  std::FILE* file = nullptr;
  int64_t size = 0;
  int64_t mod_time = 0;
};

class OpenLogs {
 public:
  ~OpenLogs() {
    for (OpenLog& log : logs_) fclose(log.file);
  }
  std::vector<OpenLog>& logs() { return logs_; }

 private:
  std::vector<OpenLog> logs_;
};

// Opens the log files of |folder| that are there. |*refused|: one of them is
// no regular file with a single name, and nothing is to be moved.
base::Error OpenLogFiles(const std::string& folder, OpenLogs* open,
                         bool* refused) {
  *refused = false;
  for (std::string_view name : kLogNames) {
    OpenLog log;
    log.name = name;
    log.path = folder + "/" + log.name;
    platform::FileInfo info;
    std::string reason;
    if (!platform::GetFileInfo(platform::PathFromUtf8(log.path), false, &info,
                               &reason))
      return base::Error(base::OsErrorText("stat", log.path, reason));
    if (info.type == platform::FileType::kMissing) continue;
    log.file =
        platform::OpenOwnFile(log.path, /*empty=*/false, refused, &reason);
    if (*refused) return base::Error();
    if (!log.file)
      return base::Error(base::OsErrorText("open", log.path, reason));
    fseek(log.file, 0, SEEK_END);
    log.size = ftell(log.file);
    log.mod_time = info.mod_time;
    open->logs().push_back(log);
  }
  return base::Error();
}

base::Error CopyFile(std::FILE* from, const std::string& to) {
  std::string reason;
  std::FILE* out = platform::CreateNewFile(to, &reason);
  if (!out) return base::Error(base::OsErrorText("create", to, reason));
  fseek(from, 0, SEEK_SET);
  char buf[1 << 16];
  bool ok = true;
  while (size_t n = fread(buf, 1, sizeof(buf), from))
    ok = ok && fwrite(buf, 1, n, out) == n;
  ok = !ferror(from) && fclose(out) == 0 && ok;
  if (ok) return base::Error();
  platform::RemoveFile(platform::PathFromUtf8(to), &reason);
  return base::Error(base::OsErrorText("copy", to, "write failed"));
}

// The previous run as ".last-run" names it; a folder without one gets
// "unknown" and the time its logs were last written.
RunRecord PreviousRun(const std::string& folder,
                      const std::vector<OpenLog>& logs) {
  RunRecord run;
  bool found = false;
  // A record that cannot be read leaves the run as unnamed as a missing one:
  // the history is kept all the same.
  (void)ReadRunRecord(folder + "/" + kLastRunFile, &run, &found);
  if (found) return run;
  int64_t written = 0;
  for (const OpenLog& log : logs) written = std::max(written, log.mod_time);
  run.command = "unknown";
  run.start = LocalTime(static_cast<std::time_t>(written));
  return run;
}

// Moves the log files into the history when either holds anything, and
// copies one that cannot be moved (another program has it open, say): the
// start-up empties it next.
base::Error MoveLogs(const std::string& folder, const std::string& history) {
  OpenLogs open;
  bool refused = false;
  if (base::Error err = OpenLogFiles(folder, &open, &refused)) return err;
  if (refused) return base::Error();
  std::vector<OpenLog>& logs = open.logs();
  if (std::none_of(logs.begin(), logs.end(),
                   [](const OpenLog& log) { return log.size > 0; }))
    return base::Error();
  RunRecord previous = PreviousRun(folder, logs);
  if (base::Error err = MakeFolder(history)) return err;
  std::string name =
      FreeName(history, HistoryName(previous.start, previous.command));
  for (const OpenLog& log : logs) {
    std::string to = history + "/" + name + "_" + log.name;
    std::string reason;
    if (platform::RenameReplacing(platform::PathFromUtf8(log.path),
                                  platform::PathFromUtf8(to), &reason))
      continue;
    if (base::Error err = CopyFile(log.file, to)) return err;
  }
  return base::Error();
}

// Files a run that last-run.json shows started but never ended; a command
// marks it filed there too. |*line| tells of it the first time.
base::Error RecordKilledRun(const std::string& folder,
                            const std::string& history,
                            const FolderClaim& claim, std::string* line) {
  // Without the lock an end not yet written may be a run's under way.
  if (!claim.taken) return base::Error(claim.failure);
  std::string json = folder + "/" + kLastRunJson;
  RunRecord last;
  bool found = false;
  if (base::Error err = ReadRunRecord(json, &last, &found)) return err;
  if (!found || !last.end.empty() || last.interrupted) return base::Error();
  std::string told = "Команда " + last.command + ", начатая " +
                     ShownTime(last.start) + ", прервана без завершения";
  if (base::Error err = MakeFolder(history)) return err;
  std::string path = history + "/" + HistoryName(last.start, last.command) +
                     "_interrupted.txt";
  if (!Exists(path)) {
    std::string reason;
    std::FILE* f = platform::CreateNewFile(path, &reason);
    if (!f) return base::Error(base::OsErrorText("create", path, reason));
    std::string text =
        told +
        ": запуск не записал своего окончания. Так бывает, когда программу "
        "останавливают извне: ограничение времени задания, «Снять задачу», "
        "перезагрузка сервера.\n";
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    if (fclose(f) != 0 || !ok)
      return base::Error(base::OsErrorText("write", path, "write failed"));
    *line = told;
  }
  if (!IsCommand(claim.run)) return base::Error();
  last.interrupted = true;
  return WriteRunRecord(json, last);
}

}  // namespace

std::string HistoryName(std::string_view start, std::string_view command) {
  std::string name;
  if (start.size() >= 19) {
    name.append(start.substr(0, 10)).append("_");
    name.append(start.substr(11, 2))
        .append(start.substr(14, 2))
        .append(start.substr(17, 2));
  }
  name += "_";
  for (char c : command) {
    bool plain = IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    name += plain ? c : '-';
  }
  return name;
}

base::Error PruneHistory(const std::string& history, size_t keep) {
  std::vector<std::string> names;
  std::string reason;
  if (!platform::ListFolder(platform::PathFromUtf8(history), &names, &reason))
    return base::Error(base::OsErrorText("list", history, reason));
  std::set<std::string> runs;
  std::vector<std::pair<std::string, std::string>> files;  // run, file name
  for (const std::string& name : names) {
    if (!StartsWithRunTime(name)) continue;
    for (std::string_view kind : kKinds) {
      if (!name.ends_with(kind)) continue;
      std::string run = name.substr(0, name.size() - kind.size());
      runs.insert(run);
      files.emplace_back(run, name);
    }
  }
  if (runs.size() <= keep) return base::Error();
  auto first_kept =
      std::next(runs.begin(), static_cast<std::ptrdiff_t>(runs.size() - keep));
  for (const auto& [run, name] : files) {
    if (run >= *first_kept) continue;
    std::string path = history + "/" + name;
    if (!platform::RemoveFile(platform::PathFromUtf8(path), &reason))
      return base::Error(base::OsErrorText("remove", path, reason));
  }
  return base::Error();
}

std::string KeepHistory(const std::string& folder, const FolderClaim& claim) {
  const std::string history = folder + "/" + kHistoryFolder;
  std::string killed_run;
  // Each step is tried; the first failure, which the others mostly share,
  // is the one line told.
  base::Error err = MoveLogs(folder, history);
  base::Error killed = RecordKilledRun(folder, history, claim, &killed_run);
  if (!err) err = killed;
  if (!err && Exists(history)) err = PruneHistory(history, kHistoryRuns);
  if (err) ReportAside("Не удалось сохранить историю логов: " + err.Message());
  return killed_run;
}

}  // namespace logger
