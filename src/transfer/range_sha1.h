// The SHA-1 of a stretch of a local file. A resumed chunked upload reuses a
// chunk the server already holds only when the local bytes it stands for
// still hash to what was sent: a file rewritten in place can keep its size
// and modification time.
#ifndef TARVIK_TRANSFER_RANGE_SHA1_H_
#define TARVIK_TRANSFER_RANGE_SHA1_H_

#include <cstdint>
#include <string>

#include "base/error.h"

namespace transfer {

// The SHA-1 of bytes [offset, offset + length) of the file at |path| (UTF-8)
// as 40 lower-case hex digits, read in pieces of fixed size. A file that
// ends before the stretch does is a failure.
base::Error RangeSha1(const std::string& path, int64_t offset, int64_t length,
                      std::string* hex);

}  // namespace transfer

#endif  // TARVIK_TRANSFER_RANGE_SHA1_H_
