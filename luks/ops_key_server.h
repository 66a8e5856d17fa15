// The key server of diskwarden-luks in production: the key operations, in this process (no
// child program, no pipe), each with its own login and revocation. A signal during an
// operation stops it, its token is revoked and the process ends by that signal (a rekey
// stopped that way is resumed from the recovery file).
#pragma once

#include "internal/utils/platform.h"
#include "luks/key_server.h"

namespace diskwarden::luks {

class OpsKeyServer final : public KeyServer {
 public:
  explicit OpsKeyServer(Platform platform) : platform_(std::move(platform)) {}

  // GetExistingDmcryptKey; its "key NAME does not exist" becomes nullopt. Errors: the
  // operation's, and "the server gave no version number for key NAME".
  Result<std::optional<ServerKey>> Existing(std::string_view name) override;
  // FindDmcryptKeyVersions.
  Result<std::optional<ServerVersions>> Versions(std::string_view name,
                                                 std::optional<std::uint64_t> version) override;
  // GetDmcryptKey, the key text dropped.
  Status Create(std::string_view name) override;
  // RotateDmcryptKey.
  Result<std::string> Rotate(std::string_view name) override;

 private:
  Platform platform_;
};

}  // namespace diskwarden::luks
