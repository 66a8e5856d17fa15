// The server's keys as diskwarden-luks needs them: a seam over the key operations, so that the
// commands' steps can be tested with a scripted server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/utils/result.h"

namespace diskwarden::luks {

struct ServerKey {
  std::uint64_t version = 0;
  std::string text;
};

class KeyServer {
 public:
  virtual ~KeyServer() = default;
  // The latest version of the key and its text; nullopt when the server has no key of that
  // name. Never creates a key. Errors: the key operations' texts.
  virtual Result<std::optional<ServerKey>> Existing(std::string_view name) = 0;
  // Creates the key when it does not exist (the only call that creates one).
  virtual Status Create(std::string_view name) = 0;
  // Adds a version to the key and returns its text.
  virtual Result<std::string> Rotate(std::string_view name) = 0;
};

}  // namespace diskwarden::luks
