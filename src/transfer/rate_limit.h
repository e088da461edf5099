// The speed limit of a transfer, as the administrator writes it: bytes a
// second with an optional K, M or G suffix (powers of 1024).
#ifndef TARVIK_TRANSFER_RATE_LIMIT_H_
#define TARVIK_TRANSFER_RATE_LIMIT_H_

#include <cstdint>
#include <string>

#include "base/error.h"

namespace transfer {

// "" gives 0 (no limit); "500", "64K", "10M", "1G" (either letter case)
// give bytes a second. Anything else, zero and values beyond 64 bits among
// them, fails with a text that says what is expected.
base::Error ParseRateLimit(const std::string& text, int64_t* bytes_per_second);

}  // namespace transfer

#endif  // TARVIK_TRANSFER_RATE_LIMIT_H_
