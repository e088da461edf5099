// The progress line of an upload: "Загрузка <sent>/<size>", redrawn at most
// once a second from within the reads of the request body (or, for a file
// sent over several connections, by the thread that writes, with Show),
// then left standing with an end mark when the file is done.
#ifndef TARVIK_TRANSFER_UPLOAD_PROGRESS_H_
#define TARVIK_TRANSFER_UPLOAD_PROGRESS_H_

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "base/clock.h"
#include "transfer/progress_output.h"

namespace transfer {

// A size as the upload line shows it: "9 B", "1.5 KiB", "10 KiB",
// "1024 KiB", "1.0 MiB" (powers of 1024, one decimal below 10).
std::string FormatUploadSize(int64_t value);

class UploadProgress {
 public:
  UploadProgress(int64_t size, ProgressOutput* output, base::Clock* clock);

  // Called before a request that carries the body is sent: draws the line at
  // once when none stands, so that it shows even when the server refuses
  // before the first byte of the body is read.
  void Start();
  // Called at each read of the body, before the file is read.
  void BeforeRead();
  // Called after the file read with the bytes it gave, whether it failed,
  // and whether it reported the end of the file.
  void AfterRead(int64_t bytes, bool failed, bool end_of_file);
  // Bytes handed to the client so far. Another thread may read it while
  // the body is sent.
  int64_t Progress() const { return progress_; }
  // Starts counting again at |offset| (the body is sent anew).
  void Restart(int64_t offset) { progress_ = offset; }
  // Sets the count to |progress| and redraws the line when none stands or a
  // second has passed since the last drawing: the line of a file whose
  // parts are read on other threads.
  void Show(int64_t progress);
  // Leaves a standing line with the end mark, so that a message can follow
  // on a line of its own; the next Start draws a new one.
  void Break();
  // The final drawing and the end mark, unless the end of the file already
  // drew them (parts of the file that were not read at all: a resumed upload).
  void Finish();

 private:
  void Draw();
  void EndMark();

  std::atomic<int64_t> progress_ = 0;
  bool line_standing_ = false;  // drawn since the last end mark
  bool started_ = false;        // Start drew; the next read need not
  bool finished_ = false;       // the end of the file was drawn
  int64_t size_;
  std::optional<base::Clock::TimePoint> last_draw_;  // empty: never
  size_t max_length_ = 0;
  ProgressOutput* output_;
  base::Clock* clock_;
};

}  // namespace transfer

#endif  // TARVIK_TRANSFER_UPLOAD_PROGRESS_H_
