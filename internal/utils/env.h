// The environment as a narrow seam: the process environment in production, a map in tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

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

// A fixed set of variables, for tests.
class MapEnv final : public Env {
 public:
  MapEnv() = default;
  explicit MapEnv(std::map<std::string, std::string, std::less<>> vars) : vars_(std::move(vars)) {}
  void Set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }
  void Unset(std::string_view name) {
    if (auto it = vars_.find(name); it != vars_.end()) vars_.erase(it);
  }
  std::optional<std::string> Get(std::string_view name) const override {
    auto it = vars_.find(name);
    if (it == vars_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace diskwarden
