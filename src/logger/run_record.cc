/*
 * Keeps what the log folder records about runs: a RunRecord becomes indented JSON through ToJson,
 * is read back through FromJson, and is written through a temporary file renamed over the target,
 * so a reader sees a whole record. Times are stored as local ISO times with a UTC offset built by
 * LocalTime and shown in log style by ShownTime. The program frame calls NoteRun,
 * RecordCommandStart, and then RecordCommandEnd or RecordFailedStart; a failed write becomes one
 * line on standard error through ReportAside, and each end also writes an event whose own failure
 * is ignored.
 */
#include "logger/run_record.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "logger/logger.h"
#include "platform/platform.h"

namespace logger {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "YYYY-MM-DDTHH:MM:SS" at the start of |time|.
bool HasDateAndTime(std::string_view time) {
  // Each 'd' accepts any digit and every other character must match exactly; anything after these
  // 19 characters, such as the offset, is not checked.
  static constexpr std::string_view kPattern = "dddd-dd-ddTdd:dd:dd";
  if (time.size() < kPattern.size()) return false;
  for (size_t i = 0; i < kPattern.size(); ++i) {
    if (kPattern[i] == 'd' ? !IsDigit(time[i]) : time[i] != kPattern[i])
      return false;
  }
  return true;
}

nlohmann::json TextOrNull(const std::string& text) {
  // Empty text becomes JSON null, so an unset end or error shows as null rather than as an empty
  // string.
  return text.empty() ? nlohmann::json() : nlohmann::json(text);
}

std::string FolderFile(const char* name) { return LogFolder() + "/" + name; }

}  // namespace

std::string LocalTime(std::time_t time) {
  std::tm local = *std::localtime(&time);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%S", &local);
  // The offset from UTC, which the C runtime of Windows does not give
  // through strftime: the local calendar time read as UTC, less the time.
  using namespace std::chrono;
  // Example: time 1715988600 (23:30:00 UTC) in a zone three hours ahead gives local 2024-05-18
  // 02:30:00; read as UTC that is 10800 seconds later, so the offset is +180 minutes and the zone
  // "+03:00". A zone three and a half hours behind gives 20:00:00 on the 17th, -210 minutes, size
  // 210, "-03:30".
  sys_days day = year{local.tm_year + 1900} /
                 month{static_cast<unsigned>(local.tm_mon + 1)} /
                 std::chrono::day{static_cast<unsigned>(local.tm_mday)};
  sys_seconds as_utc = day + hours{local.tm_hour} + minutes{local.tm_min} +
                       seconds{local.tm_sec};
  auto offset = duration_cast<minutes>(as_utc - sys_seconds{seconds{time}});
  // Zones lie within a day of UTC.
  int total = static_cast<int>(offset % days{1} / minutes{1});
  int size = total < 0 ? -total : total;
  char zone[32];
  std::snprintf(zone, sizeof(zone), "%c%02d:%02d", total < 0 ? '-' : '+',
                size / 60, size % 60);
  return std::string(buf) + zone;
}

std::string ShownTime(std::string_view time) {
  if (!HasDateAndTime(time)) return std::string(time);
  // The first 19 characters drop the offset, then positions 4, 7 and 10 turn "2026-05-18T02:30:00"
  // into "2026/05/18 02:30:00".
  std::string shown(time.substr(0, 19));
  shown[4] = shown[7] = '/';
  shown[10] = ' ';
  return shown;
}

std::string ToJson(const RunRecord& record) {
  // exitStatus is written only once end is set; a running record shows null there even though
  // exit_status defaults to 0.
  bool ended = !record.end.empty();
  // ordered_json keeps the keys in the order listed here, and dump(2) indents by two spaces.
  nlohmann::ordered_json json = {
      {"command", record.command},
      {"start", record.start},
      {"end", TextOrNull(record.end)},
      {"exitStatus",
       ended ? nlohmann::json(record.exit_status) : nlohmann::json()},
      {"error", TextOrNull(record.error)},
      {"interrupted", record.interrupted},
  };
  return json.dump(2) + "\n";
}

bool FromJson(std::string_view text, RunRecord* record) {
  *record = RunRecord();
  // Parsed without exceptions: malformed text yields a discarded value, which is no object and is
  // refused on the next line.
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return false;
  // A missing key or one of another type reads as empty; a numeric command therefore becomes empty
  // and fails the final check.
  auto text_of = [&json](const char* key) {
    auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get<std::string>()
                                               : std::string();
  };
  record->command = text_of("command");
  record->start = text_of("start");
  record->end = text_of("end");
  record->error = text_of("error");
  if (auto it = json.find("exitStatus");
      it != json.end() && it->is_number_integer())
    record->exit_status = it->get<int>();
  if (auto it = json.find("interrupted"); it != json.end() && it->is_boolean())
    record->interrupted = it->get<bool>();
  // Only command and start decide validity; end, error, exitStatus and interrupted may be absent.
  return !record->command.empty() && HasDateAndTime(record->start);
}

base::Error WriteRunRecord(const std::string& path, const RunRecord& record) {
  // A fresh file beside the record, then renamed over it: whatever was at
  // the temporary name (a link, say) is removed, never written through.
  std::string temporary = path + ".new";
  std::string reason;
  // Removing first means anything already at the temporary name, a symbolic link included, is gone
  // before the new file is created.
  platform::RemoveFile(platform::PathFromUtf8(temporary), &reason);
  std::FILE* f = platform::CreateNewFile(temporary, &reason);
  if (!f) return base::Error(base::OsErrorText("create", temporary, reason));
  std::string json = ToJson(record);
  bool written = fwrite(json.data(), 1, json.size(), f) == json.size();
  // fclose runs even after a short write, and its failure counts too, since buffered data is
  // flushed there.
  written = fclose(f) == 0 && written;
  if (!written ||
      !platform::RenameReplacing(platform::PathFromUtf8(temporary),
                                 platform::PathFromUtf8(path), &reason)) {
    if (!written) reason = "write failed";
    platform::RemoveFile(platform::PathFromUtf8(temporary), &reason);
    return base::Error(base::OsErrorText("write", path, reason));
  }
  return base::Error();
}

base::Error ReadRunRecord(const std::string& path, RunRecord* record,
                          bool* found) {
  *found = false;
  platform::FileType type;
  std::string reason;
  std::FILE* f = platform::OpenForReading(path, &type, &reason);
  if (!f) {
    // A missing file is no error: found stays false.
    if (type == platform::FileType::kMissing) return base::Error();
    return base::Error(base::OsErrorText("open", path, reason));
  }
  std::string text;
  // Anything other than a regular file is not read; the empty text then fails FromJson, so found
  // is false without an error.
  if (type == platform::FileType::kFile) {
    char buf[4096];
    // A record is a few hundred bytes; a file of many is no record.
    while (text.size() < (1 << 16)) {
      size_t n = fread(buf, 1, sizeof(buf), f);
      if (n == 0) break;
      text.append(buf, n);
    }
  }
  fclose(f);
  *found = FromJson(text, record);
  return base::Error();
}

std::string RefusedLineEventText(std::string_view start,
                                 const std::string& folder,
                                 const std::string& line) {
  return "Запуск с неверной командной строкой (начат " + ShownTime(start) +
         ", рабочая папка " + folder + "): команда не выполнена.\n" + line;
}

std::string WorkingFolder() {
  std::error_code ec;
  return platform::PathToUtf8(std::filesystem::current_path(ec));
}

std::string EventText(const RunRecord& record, const std::string& folder) {
  std::string where =
      " (начата " + ShownTime(record.start) + ", рабочая папка " + folder + ")";
  // Any non-zero status counts as a failure, with the error text after a line break.
  if (record.exit_status == 0)
    return "Команда " + record.command + " выполнена успешно" + where;
  return "Команда " + record.command + " завершилась с ошибкой" + where +
         ":\n" + record.error;
}

namespace {

void WriteOrReport(const char* name, const RunRecord& record) {
  // A failed write is reported aside and otherwise ignored, so the run's output and exit status
  // stay as they are.
  if (base::Error err = WriteRunRecord(FolderFile(name), record))
    ReportAside("Не удалось записать сведения о запуске: " + err.Message());
}

// The event log is a signal beside the run's own: a failure to write to it
// changes nothing.
void WriteEvent(platform::EventType type, uint32_t id,
                const std::string& text) {
  std::string ignored;
  // The failure reason is collected and dropped.
  platform::ReportToEventLog(kEventSource, type, id, text, &ignored);
}

// The event of the ended |record|: ID 0 on success, 1 on failure.
void ReportEnd(const RunRecord& record) {
  bool ok = record.exit_status == 0;
  WriteEvent(
      ok ? platform::EventType::kInformation : platform::EventType::kError,
      ok ? 0 : 1, EventText(record, WorkingFolder()));
}

}  // namespace

void NoteRun(const std::string& command, std::time_t start) {
  RunRecord record;
  record.command = command;
  // ".last-run" gets only command and start; end, exit status and error stay empty.
  record.start = LocalTime(start);
  WriteOrReport(kLastRunFile, record);
}

void RecordCommandStart(const RunRecord& record) {
  WriteOrReport(kLastRunJson, record);
}

void RecordCommandEnd(const RunRecord& record) {
  WriteOrReport(kLastRunJson, record);
  // last-run.json is replaced before the event is written.
  ReportEnd(record);
}

void RecordFailedStart(const RunRecord& record) {
  platform::FileInfo info;
  std::string ignored;
  // Only a path reported as a folder gets last-run.json; the event is written either way.
  if (platform::GetFileInfo(platform::PathFromUtf8(LogFolder()), false, &info,
                            &ignored) &&
      info.type == platform::FileType::kFolder)
    WriteOrReport(kLastRunJson, record);
  ReportEnd(record);
}

void ReportFailureEvent(const std::string& text) {
  WriteEvent(platform::EventType::kError, 1, text);
}

}  // namespace logger
