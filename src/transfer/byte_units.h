// Sizes in powers of 1024 (B, KiB, MiB, ...), the scale in which both
// progress displays write sizes; each rounds and cuts the number its own way.
#ifndef TARVIK_TRANSFER_BYTE_UNITS_H_
#define TARVIK_TRANSFER_BYTE_UNITS_H_

#include <cstdint>

namespace transfer {

struct ByteUnit {
  int64_t size;      // bytes in one unit: a power of 1024
  const char* name;  // "B", "KiB", "MiB", ...
};

// The largest unit not above |value|, at most |largest| steps of 1024 above
// the byte (4: TiB, 6: EiB).
ByteUnit UnitFor(int64_t value, int largest);

}  // namespace transfer

#endif  // TARVIK_TRANSFER_BYTE_UNITS_H_
