// The environment as a narrow seam: the process environment in production, a map in tests
// (internal/utils/testing/map_env.h).
#pragma once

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

}  // namespace diskwarden
