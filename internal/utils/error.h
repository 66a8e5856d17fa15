// Error values: a message and an optional cause. Failures travel as values, never as
// exceptions; a layer passes an error on unchanged or wraps it behind its own prefix.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace diskwarden {

class [[nodiscard]] Error {
 public:
  // A new error whose text is `message`; it has no cause (text embedded with "%v").
  explicit Error(std::string message) : message_(std::move(message)) {}

  // "%w": the text is prefix + the cause's full text, and the cause is kept.
  static Error Wrap(std::string_view prefix, const Error& cause) {
    Error e(std::string(prefix) + cause.message());
    e.cause_ = std::make_shared<const Error>(cause);
    return e;
  }

  const std::string& message() const { return message_; }
  // The wrapped error, or nullptr when this error was made from text only.
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

}  // namespace diskwarden
