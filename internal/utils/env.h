// The environment as a narrow seam: the process environment in production, a map in tests
// (internal/utils/testing/map_env.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace diskwarden {

class Env {
 public:
  virtual ~Env() = default;
  // The variable's value, or nullopt when it is not set at all (set-but-empty gives "").
  virtual std::optional<std::string> Get(std::string_view name) const = 0;
};

// Reads the real process environment at every call.
class ProcessEnv final : public Env {
 public:
  std::optional<std::string> Get(std::string_view name) const override;
};

// Another environment with one variable set to a value of the program's choosing.
class OverlayEnv final : public Env {
 public:
  OverlayEnv(const Env& base, std::string name, std::string value)
      : base_(base), name_(std::move(name)), value_(std::move(value)) {}
  std::optional<std::string> Get(std::string_view name) const override {
    if (name == name_) return value_;
    return base_.Get(name);
  }

 private:
  const Env& base_;
  std::string name_;
  std::string value_;
};

}  // namespace diskwarden
