#include "transfer/progress_output.h"

#include "platform/platform.h"

namespace transfer {

namespace {

class StandardError : public ProgressOutput {
 public:
  void Write(std::string_view text) override {
    platform::Write(platform::Stream::kErr, text);
  }
  bool IsConsole() const override {
    return platform::IsConsole(platform::Stream::kErr);
  }
  int LineWidth() const override {
    int width = platform::ConsoleWidth();
    return width > 0 ? width - 1 : 100;
  }
};

}  // namespace

ProgressOutput& StandardErrorOutput() {
  static StandardError output;
  return output;
}

}  // namespace transfer
