// The part of a file that a 206 answer carries, as its Content-Range header
// names it.
#ifndef TARVIK_TRANSFER_CONTENT_RANGE_H_
#define TARVIK_TRANSFER_CONTENT_RANGE_H_

#include <cstdint>
#include <string_view>

namespace transfer {

// Reads "bytes <first>-<last>/<total>" (|total| -1 for "*"): plain decimal
// numbers within 64 bits, first <= last, and last < total when the total is
// given. False, leaving the outputs alone, for anything else.
bool ParseContentRange(std::string_view value, int64_t* first, int64_t* last,
                       int64_t* total);

}  // namespace transfer

#endif  // TARVIK_TRANSFER_CONTENT_RANGE_H_
