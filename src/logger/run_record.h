// What the log folder keeps about runs besides their records. ".last-run"
// names the run whose records the log files hold, so that the next run can
// file them in the history under its start and command. "last-run.json" is
// the last command's outcome for monitoring: written when the command
// starts and replaced when it ends, so that one found without an end tells
// of a run killed outright. On Windows the end of a command is also one
// event in the Application log, and so is a run that failed before its
// command could start: a refused command line, log files that could not be
// opened, a log folder that another run holds. Help and --version change
// neither last-run.json nor the event log: looking into last night's
// failure must not hide it.
#ifndef TARVIK_LOGGER_RUN_RECORD_H_
#define TARVIK_LOGGER_RUN_RECORD_H_

#include <ctime>
#include <string>
#include <string_view>

#include "base/error.h"

namespace logger {

inline constexpr char kLastRunFile[] = ".last-run";
inline constexpr char kLastRunJson[] = "last-run.json";
// The Windows event log's source: the guide's install steps register it.
inline constexpr char kEventSource[] = "tarvik";

struct RunRecord {
  std::string command;       // the command path; "help", "version" or "unknown"
  std::string start;         // local time, "2026-05-18T02:30:00+03:00"
  std::string end;           // the same form; empty while the run goes on
  int exit_status = 0;       // once ended
  std::string error;         // the text of the error that ended a failed run
  bool interrupted = false;  // found without an end by a later run
};

// |time| as local time in the form of RunRecord::start.
std::string LocalTime(std::time_t time);

// A time of that form as the log records show times: "2026/05/18 02:30:00".
std::string ShownTime(std::string_view time);

std::string ToJson(const RunRecord& record);
// False when |text| is no record with a command and a valid start.
bool FromJson(std::string_view text, RunRecord* record);

// Replaces the file |path| with |record| at once: a reader sees the old
// record or the new one, never a part.
base::Error WriteRunRecord(const std::string& path, const RunRecord& record);
// |*found| is false, without an error, when |path| holds no record.
base::Error ReadRunRecord(const std::string& path, RunRecord* record,
                          bool* found);

// The text of the Windows event for the ended |record|, run in |folder|.
std::string EventText(const RunRecord& record, const std::string& folder);
// The text of the Windows event for a run started at |start| in |folder|
// whose command line was refused with |line|.
std::string RefusedLineEventText(std::string_view start,
                                 const std::string& folder,
                                 const std::string& line);

// The working folder, as events and messages name it.
std::string WorkingFolder();

// The program frame's calls. A failure of any of them is one line on
// standard error and changes nothing else of the run.
// Writes ".last-run": every run, once its command line is parsed.
void NoteRun(const std::string& command, std::time_t start);
// Writes "last-run.json" as the command starts.
void RecordCommandStart(const RunRecord& record);
// Replaces "last-run.json" and writes the event once the command has ended.
void RecordCommandEnd(const RunRecord& record);
// The same for a command that failed before its logs could be opened:
// "last-run.json" only where the log folder is a plain folder, since one
// that is no folder, or a link, is no place to write to.
void RecordFailedStart(const RunRecord& record);
// Writes an error event (ID 1) with |text|.
void ReportFailureEvent(const std::string& text);

}  // namespace logger

#endif  // TARVIK_LOGGER_RUN_RECORD_H_
