// Where the progress displays draw. The product draws on standard error;
// tests put a recorder in its place.
#ifndef TARVIK_TRANSFER_PROGRESS_OUTPUT_H_
#define TARVIK_TRANSFER_PROGRESS_OUTPUT_H_

#include <string_view>

namespace transfer {

class ProgressOutput {
 public:
  virtual ~ProgressOutput() = default;
  virtual void Write(std::string_view text) = 0;
  // True when the output is a console, where a line is redrawn in place.
  virtual bool IsConsole() const = 0;
  // Columns a drawing may use: the width of the console of standard output
  // less one, or 100 when it cannot be read.
  virtual int LineWidth() const = 0;
};

// The process's standard error stream.
ProgressOutput& StandardErrorOutput();

}  // namespace transfer

#endif  // TARVIK_TRANSFER_PROGRESS_OUTPUT_H_
