// The history of runs: every start empties the log files, so before it does,
// the previous run's records, when it left any, are moved into the folder
// "history" of the log folder, named by that run's start and command
// ("2026-05-18_023000_nextcloud-upload_output.log" and "..._error.log"), so
// that sorting by name sorts by time. A run killed outright, which wrote no
// end into last-run.json (run_record.h), is filed there too as
// "..._interrupted.txt". The history keeps the newest runs only.
//
// Keeping the history never changes the run itself: a failure is one line
// on standard error.
#ifndef TARVIK_LOGGER_HISTORY_H_
#define TARVIK_LOGGER_HISTORY_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "logger/folder_claim.h"

namespace logger {

inline constexpr char kHistoryFolder[] = "history";
inline constexpr size_t kHistoryRuns = 100;

// The start of the names of the files of the run started at |start| (in the
// form of RunRecord::start) with |command|:
// "2026-05-18_023000_nextcloud-upload".
std::string HistoryName(std::string_view start, std::string_view command);

// Removes from the history folder |history| the files of all runs but the
// newest |keep|. Files that are no run's are left alone.
base::Error PruneHistory(const std::string& history, size_t keep);

// The start-up step before the log files in |folder| are emptied, by the
// run of |claim|: files the previous run's records and a run killed
// outright, and prunes the history. Log files that are not regular files
// with a single name are left where they are, for the start-up to refuse.
// A killed run is only looked for under the folder's lock, and only a
// command marks it in last-run.json: help, --version and a refused command
// line leave that file alone. Returns the info line that tells of a killed run
// the first time it is filed, or an empty text.
std::string KeepHistory(const std::string& folder, const FolderClaim& claim);

}  // namespace logger

#endif  // TARVIK_LOGGER_HISTORY_H_
