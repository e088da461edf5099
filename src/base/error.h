// Operations report failure by returning an Error rather than throwing. An
// Error is either "no error" (the default) or a failure carrying its full
// message, wrapped causes included, ready to be shown to the user.
//
// Most failures get their context from the callers that wrap them, and the
// program frame logs them under the prefix of the command that ran. A final
// failure is complete where it arises: it names the prefix it is logged under
// (or asks for no log record at all), and every caller passes it up as it
// stands.
#ifndef TARVIK_BASE_ERROR_H_
#define TARVIK_BASE_ERROR_H_

#include <string>
#include <utility>

namespace base {

class [[nodiscard]] Error {
 public:
  Error() = default;  // no error
  explicit Error(std::string message)
      : failed_(true), message_(std::move(message)) {}

  // A final failure, logged under |prefix|.
  static Error Final(std::string prefix, std::string message) {
    Error err(std::move(message));
    err.final_ = true;
    err.prefix_ = std::move(prefix);
    return err;
  }
  // A final failure that is only printed on standard output, never logged.
  static Error FinalUnlogged(std::string message) {
    Error err(std::move(message));
    err.final_ = true;
    err.logged_ = false;
    return err;
  }

  // True when this is a failure.
  explicit operator bool() const { return failed_; }
  const std::string& Message() const { return message_; }
  bool IsFinal() const { return final_; }
  // The prefix of a final failure; empty otherwise.
  const std::string& Prefix() const { return prefix_; }
  bool Logged() const { return logged_; }

 private:
  bool failed_ = false;
  bool final_ = false;
  bool logged_ = true;
  std::string message_;
  std::string prefix_;
};

// |cause| with the caller's context around it, or |cause| itself when it is
// final.
inline Error Wrap(const std::string& before, const Error& cause,
                  const std::string& after = std::string()) {
  if (cause.IsFinal()) return cause;
  return Error(before + cause.Message() + after);
}

// The text of a failed file operation: "<op> <path>: <system's reason>".
inline std::string OsErrorText(const std::string& op, const std::string& path,
                               const std::string& reason) {
  return op + " " + path + ": " + reason;
}

}  // namespace base

#endif  // TARVIK_BASE_ERROR_H_
