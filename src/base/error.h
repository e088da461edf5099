// Operations report failure by returning an Error rather than throwing. An
// Error is either "no error" (the default) or a failure carrying its full
// message, wrapped causes included, ready to be shown to the user.
#ifndef TARVIK_BASE_ERROR_H_
#define TARVIK_BASE_ERROR_H_

#include <string>
#include <utility>

namespace base {

class Error {
 public:
  Error() = default;  // no error
  explicit Error(std::string message)
      : failed_(true), message_(std::move(message)) {}

  // True when this is a failure.
  explicit operator bool() const { return failed_; }
  const std::string& Message() const { return message_; }

 private:
  bool failed_ = false;
  std::string message_;
};

// The text of a failed file operation: "<op> <path>: <system's reason>".
inline std::string OsErrorText(const std::string& op, const std::string& path,
                               const std::string& reason) {
  return op + " " + path + ": " + reason;
}

}  // namespace base

#endif  // TARVIK_BASE_ERROR_H_
