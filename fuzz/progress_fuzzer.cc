// The sizes and the bar line of the transfer progress displays, for any
// counts and line widths.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "transfer/download_bar.h"
#include "transfer/upload_progress.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  int64_t value = in.ConsumeIntegral<int64_t>();

  std::string upload = transfer::FormatUploadSize(value);
  Check(!upload.empty() && upload.back() == 'B');
  std::string plain = transfer::FormatBarValue(value, false);
  Check(plain == std::to_string(value));
  transfer::FormatBarValue(value, true);

  transfer::BarDrawing d;
  // Negative counts are shown by their magnitude; the one count whose
  // magnitude does not fit is left out (a byte count never comes near it).
  d.current = in.ConsumeIntegralInRange<int64_t>(INT64_MIN + 1, INT64_MAX);
  d.total = in.ConsumeIntegral<int64_t>();
  d.byte_units = in.ConsumeBool();
  d.final = in.ConsumeBool();
  d.speed = in.ConsumeFloatingPointInRange<double>(0, 1e18);
  int width = in.ConsumeIntegralInRange<int>(-5, 400);
  bool console = in.ConsumeBool();

  std::string line = transfer::RenderBar(d, width, console);
  if (console) {
    Check(!line.empty() && line.front() == '\r');
    line.erase(0, 1);
    if (d.final) {
      Check(!line.empty() && line.back() == '\n');
      line.pop_back();
    }
  }
  // The line fills the width on a console and never goes beyond it.
  size_t shown = base::DisplayWidth(line);
  if (width >= 0) {
    Check(shown <= static_cast<size_t>(width));
    if (console) Check(shown == static_cast<size_t>(width));
  }
  return 0;
}
