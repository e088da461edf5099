// The SHA-1 of a local file, of a stretch of it, or of its bytes in order
// as they are sent. Every reading is done in pieces of fixed size, so memory
// stays flat, and stops at once when the work is stopped: hashing a large
// backup takes minutes.
#ifndef TARVIK_TRANSFER_FILE_SHA1_H_
#define TARVIK_TRANSFER_FILE_SHA1_H_

#include <cstdint>
#include <fstream>
#include <string>

#include "base/error.h"
#include "base/stop_signal.h"
#include "platform/sha1.h"

namespace transfer {

// The SHA-1 of a whole file, fed with its bytes in order while they are
// sent. A stretch that is read again (a retried request) is not hashed
// twice: only bytes just past what was hashed so far count.
class RunningSha1 {
 public:
  // |data| holds the file's bytes from |offset| on.
  void Feed(int64_t offset, const char* data, size_t size);
  // Bytes hashed so far, all from the start of the file.
  int64_t Hashed() const { return hashed_; }
  // Hashes the file's bytes from Hashed() up to |end|, read from |file|.
  base::Error FeedFrom(std::ifstream* file, const std::string& path,
                       int64_t end, const base::StopSignal* stop);
  std::string HexDigest() { return sha_.HexDigest(); }

 private:
  platform::Sha1 sha_;
  int64_t hashed_ = 0;
};

// The SHA-1 of the file at |path| (UTF-8) as 40 lower-case hex digits.
base::Error FileSha1(const std::string& path, const base::StopSignal* stop,
                     std::string* hex);

// The SHA-1 of bytes [offset, offset + length) of the file at |path|. A
// file that ends before the stretch does is a failure. |whole|, when given
// and hashed up to |offset| exactly, is fed the same bytes on the way, so
// that a stretch confirmed at the start of a file is read once for both.
base::Error RangeSha1(const std::string& path, int64_t offset, int64_t length,
                      const base::StopSignal* stop, std::string* hex,
                      RunningSha1* whole = nullptr);

// The text of a reading stopped by |stop|.
std::string StoppedReadingText(const std::string& path);

}  // namespace transfer

#endif  // TARVIK_TRANSFER_FILE_SHA1_H_
