// Error values: a message, an optional cause and a kind. Failures travel as values, never as
// exceptions; a layer passes an error on unchanged or wraps it behind its own prefix.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace diskwarden {

// Whether trying again can help: callers that retry ask this, never the text.
enum class ErrorKind {
  kLasting,      // the same every time: configuration, refusals, a missing key (the default)
  kPassing,      // the network, time-outs, a busy, sealed or standby server
  kDeadline,     // the time given to the call ran out
  kInterrupted,  // a signal asked the run to stop
};

// The answer a failure stems from, when a server refused a request.
struct Refusal {
  int status = 0;
  std::optional<std::string> first_error;  // the first of the answer's error texts, if any
};

class [[nodiscard]] Error {
 public:
  // A new error whose text is `message`; it has no cause (text embedded with "%v").
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kLasting)
      : message_(std::move(message)), kind_(kind) {}

  // "%w": the text is prefix + the cause's full text, and the cause is kept, with its kind and
  // refusal.
  static Error Wrap(std::string_view prefix, const Error& cause) {
    Error e(std::string(prefix) + cause.message(), cause.kind_);
    e.refusal_ = cause.refusal_;
    e.cause_ = std::make_shared<const Error>(cause);
    return e;
  }

  // This error with another kind, or with the refusal it stems from.
  Error As(ErrorKind kind) const {
    Error e = *this;
    e.kind_ = kind;
    return e;
  }
  Error With(Refusal refusal) const {
    Error e = *this;
    e.refusal_ = std::move(refusal);
    return e;
  }

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  const std::optional<Refusal>& refusal() const { return refusal_; }
  // The wrapped error, or nullptr when this error was made from text only.
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  ErrorKind kind_;
  std::optional<Refusal> refusal_;
  std::shared_ptr<const Error> cause_;
};

}  // namespace diskwarden
