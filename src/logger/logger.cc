/*
 * Writes the run's log records: each record opens its file in the current log folder, appends one
 * dated line, closes the file, then echoes the text on standard output. The folder lives in a
 * function-local static that ClaimLogFolder sets, so InfoLog and ErrorLog follow it for every
 * later record. InitLogFiles comes after the claim: it files the previous records into the history
 * and only then empties both files. A file that cannot be opened drops the record and goes to the
 * failure handler, when one is set.
 */
#include "logger/logger.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "logger/history.h"
#include "platform/platform.h"

namespace logger {

namespace {

const char kInfoTag[] = "[Инфо]";
const char kErrorTag[] = "[Ошибка]";
const char kInitPrefix[] = "[Инициализация логов]";

// Function-local static, so the assignment in ClaimLogFolder redirects every later path built from
// it.
std::string& Folder() {
  static std::string folder = kDefaultFolder;
  return folder;
}

LogFailureHandler& FailureHandler() {
  static LogFailureHandler handler = nullptr;
  return handler;
}

std::string InfoLog() { return Folder() + "/output.log"; }
std::string ErrorLog() { return Folder() + "/error.log"; }

std::string NotRegularText(const std::string& path) {
  return "Файл лога " + path +
         " не является обычным файлом (это ссылка, канал, устройство или "
         "файл с несколькими жёсткими ссылками); удалите его и запустите "
         "программу снова";
}

// Why a log file did not open, as the messages say it.
std::string OpenFailureText(const std::string& path, bool refused,
                            const std::string& reason) {
  // |refused| is set by the platform open when the path is there but is not a plain single-named
  // file; any other failure gives "open <path>: <reason>".
  return refused ? NotRegularText(path) : "open " + path + ": " + reason;
}

// Opens a log file for appending; null when it cannot be opened, after the
// failure handler has had its dated line.
FILE* OpenLogFile(const std::string& path) {
  std::string reason;
  bool refused = false;
  // empty=false keeps what the file holds, so the record is appended; InitLogFiles passes true to
  // empty it.
  FILE* f = platform::OpenOwnFile(path, /*empty=*/false, &refused, &reason);
  if (!f && FailureHandler()) {
    FailureHandler()(Timestamp() + " " +
                     OpenFailureText(path, refused, reason) + "\n");
  }
  return f;
}

void WriteRecord(FILE* f, const std::string& prefix, const std::string& text) {
  // The prefix runs straight into the timestamp with no space, e.g. "[Инфо]2026/05/18 02:30:00
  // text"; because the file is closed below, each record is its own open, write and close.
  std::string record = prefix + Timestamp() + " " + text + "\n";
  fwrite(record.data(), 1, record.size(), f);  // a full disk is not looked at
  fclose(f);
}

}  // namespace

std::string Timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local = *std::localtime(&now);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y/%m/%d %H:%M:%S", &local);
  return buf;
}

const std::string& LogFolder() { return Folder(); }

void ReportAside(const std::string& text) {
  platform::Write(platform::Stream::kErr, Timestamp() + " " + text + "\n");
}

void SetLogFailureHandler(LogFailureHandler handler) {
  FailureHandler() = handler;
}

void LogOutput(const std::string& text, const std::string& prefix,
               bool isError) {
  // An error record still opens output.log first; when that open fails, the error is neither
  // written to error.log nor echoed.
  FILE* info = OpenLogFile(InfoLog());
  if (!info) return;
  if (isError) {
    fclose(info);
    // The error goes only to error.log, under the caller's prefix followed by the error tag.
    LogError(text, prefix + kErrorTag);
    return;
  }
  WriteRecord(info, prefix + kInfoTag, text);
  // The echo comes after the record is written, so text that the log could not take never reaches
  // the console.
  platform::Write(platform::Stream::kOut, text + "\n");
}

void LogError(const std::string& text, const std::string& prefix) {
  FILE* f = OpenLogFile(ErrorLog());
  if (!f) return;
  WriteRecord(f, prefix, text);
  platform::Write(platform::Stream::kOut, text + "\n");
}

base::Error ClaimLogFolder(FolderClaim* claim, const std::string& folder) {
  // Set before the folder is created, so even after a failed create every later record aims at
  // this folder.
  Folder() = folder;
  std::error_code ec;
  std::filesystem::create_directories(platform::PathFromUtf8(folder), ec);
  if (ec)
    return base::Error::Final(kInitPrefix,
                              base::OsErrorText("mkdir", folder, ec.message()));
  TakeFolderLock(folder, claim);
  return base::Error();
}

base::Error InitLogFiles(const FolderClaim& claim) {
  // The history is taken first: the loop below empties both files, and the previous run's records
  // would be lost otherwise.
  std::string killed_run = KeepHistory(Folder(), claim);
  for (const std::string& name : {InfoLog(), ErrorLog()}) {
    // Not writable by other users: nobody else may add records to a run's
    // account of itself.
    std::string reason;
    bool refused = false;
    FILE* f = platform::OpenOwnFile(name, /*empty=*/true, &refused, &reason);
    if (!f)
      return base::Error::Final(kInitPrefix,
                                OpenFailureText(name, refused, reason));
    fclose(f);
  }
  platform::Write(platform::Stream::kOut, StartLine());
  // Logged after both files are emptied and the start line printed, so the note on the killed run
  // opens the new output.log with the prefix "[Инициализация логов][Инфо]".
  if (!killed_run.empty()) LogOutput(killed_run, kInitPrefix);
  return base::Error();
}

std::string StartLine() {
  return "Логирую работу в файл " + InfoLog() + ", ошибки в " + ErrorLog() +
         "\n";
}

}  // namespace logger
