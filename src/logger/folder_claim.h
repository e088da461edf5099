// One run at a time in a log folder. Every run of a working folder writes
// the same log files, history and records, so a run first takes the lock on
// ".running" there and keeps it to its end; the system lets it go however
// the run ends. Into the file the holder writes its command and start, for
// a second run to name the run it finds there. A run that finds the lock
// held changes nothing in the folder.
#ifndef TARVIK_LOGGER_FOLDER_CLAIM_H_
#define TARVIK_LOGGER_FOLDER_CLAIM_H_

#include <string>

#include "base/error.h"
#include "logger/run_record.h"
#include "platform/platform.h"

namespace logger {

inline constexpr char kRunningFile[] = ".running";

// What a run found when it claimed its log folder.
struct FolderClaim {
  RunRecord run;               // this run: its command and start
  platform::FileLock running;  // taken: held by this run to its end
  bool taken = false;
  bool held_elsewhere = false;
  // Held elsewhere: the run that holds the folder, as it wrote itself; an
  // empty command when that could not be read.
  RunRecord holder;
  // Neither: why the lock could not be had (a failure of the system, such
  // as a folder that may not be written).
  std::string failure;
};

// Takes the lock of the log folder |folder|, which exists, for
// |claim->run| and writes the run into it; or tells in |claim| who holds it,
// or why it cannot be had.
void TakeFolderLock(const std::string& folder, FolderClaim* claim);

// True when |run| is a command, as the log folder calls runs: not help,
// --version or a refused command line.
bool IsCommand(const RunRecord& run);

// The one line that refuses the command |command| because |holder| holds
// the log folder of the working folder |working_folder|.
std::string BusyFolderText(const std::string& command, const RunRecord& holder,
                           const std::string& working_folder);

}  // namespace logger

#endif  // TARVIK_LOGGER_FOLDER_CLAIM_H_
