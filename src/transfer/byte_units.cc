/*
 * Picks the power-of-1024 unit for a byte count, capped by |largest| and by EiB.
 */
#include "transfer/byte_units.h"

namespace transfer {

ByteUnit UnitFor(int64_t value, int largest) {
  static const char* const kNames[] = {"B",   "KiB", "MiB", "GiB",
                                       "TiB", "PiB", "EiB"};
  int power = 0;
  int64_t size = 1;
  // 3000 gives KiB, since 3000/1024 is 2.
  while (power < largest && power < 6 && value / size >= 1024) {
    size *= 1024;
    ++power;
  }
  return {size, kNames[power]};
}

}  // namespace transfer
