// A fixed set of environment variables, for tests.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/utils/env.h"

namespace diskwarden::test {

// Answers lookups from a map it owns instead of the process environment. Get returns a copy, so an
// earlier answer outlives a later Set or Unset, and a variable set to an empty value still counts
// as present.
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
  // std::less<> lets find take a string_view without building a string first.
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace diskwarden::test
