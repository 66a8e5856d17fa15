/*
 * Reads process variables through getenv and hands back copies.
 */
#include "internal/utils/env.h"

#include <cstdlib>

namespace diskwarden {

std::optional<std::string> ProcessEnv::Get(std::string_view name) const {
  // A string_view need not be null-terminated, hence the temporary string.
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace diskwarden
