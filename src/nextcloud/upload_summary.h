// The table that ends a nightly upload: each file with its size, what
// happened to it, the time it took and its average speed, then the totals.
// A run that simply sent one file needs none.
#ifndef TARVIK_NEXTCLOUD_UPLOAD_SUMMARY_H_
#define TARVIK_NEXTCLOUD_UPLOAD_SUMMARY_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"

namespace nextcloud {

enum class FileOutcome {
  kSent,
  kResumed,  // an earlier run had sent part of it
  kSkipped,  // the server held it unchanged
  kStale,    // the newest file of a folder, too old to be sent
  kFailed,   // sending it failed
};

struct FileRow {
  std::string file;   // a stale folder without files: the folder
  int64_t size = -1;  // -1: no file
  FileOutcome outcome = FileOutcome::kSent;
  int64_t resumed_bytes = 0;    // kResumed: what the server held already
  int64_t retries = 0;          // requests tried again for this file
  std::chrono::seconds age{0};  // kStale
  std::string cause = {};       // kFailed: why, in one line
  std::chrono::milliseconds took{0};
  // Sent, but the server could not be asked what it holds (no PROPFIND).
  bool unchecked = false;
};

class UploadSummary {
 public:
  explicit UploadSummary(base::Clock* clock) : clock_(clock) {}

  // Starts the time of the next file.
  void Begin() { began_ = clock_->Now(); }
  // Ends the file that Begin started: its time is taken now.
  void End(FileRow row);
  // A row without a time of its own (a stale folder).
  void Add(FileRow row) { rows_.push_back(std::move(row)); }

  // More than one file, or anything but a plain send: a skip, a resume, a
  // retry, a stale folder.
  bool Needed() const;
  // The table and the totals, one line each, without a final line feed.
  std::string Text() const;

 private:
  base::Clock* clock_;
  base::Clock::TimePoint began_{};
  std::vector<FileRow> rows_;
};

}  // namespace nextcloud

#endif  // TARVIK_NEXTCLOUD_UPLOAD_SUMMARY_H_
