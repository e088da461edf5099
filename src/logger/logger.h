// The one way tarvik reports what it does. An info message is appended to
// output.log in the log folder and echoed on standard output; an error
// message is appended to error.log there and echoed on standard output, and
// the program frame then ends the run with exit status 1.
#ifndef TARVIK_LOGGER_LOGGER_H_
#define TARVIK_LOGGER_LOGGER_H_

#include <string>

#include "base/error.h"
#include "logger/folder_claim.h"

namespace logger {

// The log folder of a run: "logs" under the working folder.
inline constexpr char kDefaultFolder[] = "./logs";

// What a log file that cannot be opened for a record leaves: no way to
// report anything else. The program frame sets this to end the run; it gets
// the dated line for standard error. Until one is set the record is lost.
using LogFailureHandler = void (*)(const std::string& line);
void SetLogFailureHandler(LogFailureHandler handler);

// Info message, or with |isError| the error message that ends the run.
void LogOutput(const std::string& text, const std::string& prefix,
               bool isError = false);

// Writes |text| under |prefix| (which already ends in "[Ошибка]") to
// error.log and echoes it.
void LogError(const std::string& text, const std::string& prefix);

// "YYYY/MM/DD HH:MM:SS" in local time, the date part of every record.
std::string Timestamp();

// The folder the log files are in.
const std::string& LogFolder();

// A failure that must change nothing of the run (its console output, log
// files and exit status), such as keeping the history: one dated line on
// standard error.
void ReportAside(const std::string& text);

// The start-up's first step, before anything in |folder| changes: creates
// |folder| when missing and claims it for |claim->run| (folder_claim.h).
// Every record from then on goes to |folder|; tests name a folder of their
// own. A folder that cannot be created is a final error, for the program
// frame to end the run with; a folder that another run holds is none:
// |claim| says so, and the caller leaves the folder alone.
base::Error ClaimLogFolder(FolderClaim* claim,
                           const std::string& folder = kDefaultFolder);

// The start-up's second step, for the run that claimed the log folder:
// keeps the previous run's records in its history (history.h) and empties
// both log files; prints the line naming them (StartLine), then tells of a
// previous run that was killed outright.
//
// Only a regular file with a single name is a log file: anything else there
// (a link, a FIFO, a file with a second hard link) is left alone. A log file
// that cannot be set up is a final error, for the program frame to end the
// run with.
base::Error InitLogFiles(const FolderClaim& claim);

// "Логирую работу в файл ./logs/output.log, ошибки в ./logs/error.log" and a
// line feed: the console's first line of every run.
std::string StartLine();

}  // namespace logger

#endif  // TARVIK_LOGGER_LOGGER_H_
