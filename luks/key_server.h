// The server's keys as diskwarden-luks needs them: a seam over the key operations, so that the
// commands' steps can be tested with a scripted server.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/utils/result.h"

namespace diskwarden::luks {

struct ServerKey {
  std::uint64_t version = 0;
  std::string text;
};

// The versions of a key: the server's latest and minimum decryption version, and the texts of
// the versions one export gave (secrets).
struct ServerVersions {
  std::uint64_t latest = 0;
  std::uint64_t min_decryption = 0;
  std::map<std::uint64_t, std::string> texts;
};

class KeyServer {
 public:
  virtual ~KeyServer() = default;
  // The latest version of the key and its text; nullopt when the server has no key of that
  // name. Never creates a key. Errors: the key operations' texts.
  virtual Result<std::optional<ServerKey>> Existing(std::string_view name) = 0;
  // One export of `version`, or (nullopt) of every version the server still exports; no texts
  // for a version the server will not give (above the latest or below the minimum decryption
  // version). nullopt when the server has no key of that name; never creates a key.
  virtual Result<std::optional<ServerVersions>> Versions(std::string_view name,
                                                         std::optional<std::uint64_t> version) = 0;
  // Creates the key when it does not exist (the only call that creates one).
  virtual Status Create(std::string_view name) = 0;
  // Adds a version to the key and returns its text.
  virtual Result<std::string> Rotate(std::string_view name) = 0;
};

}  // namespace diskwarden::luks
