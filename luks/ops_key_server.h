// The key server of diskwarden-luks in production: the key operations, in this process (no
// child program, no pipe), each with its own login and revocation. A signal during an
// operation stops it, its token is revoked and the process ends by that signal (a rekey
// stopped that way is resumed from the recovery file).
#pragma once

#include <utility>

#include "internal/config/config.h"
#include "internal/utils/platform.h"
#include "luks/key_server.h"

namespace diskwarden::luks {

class OpsKeyServer final : public KeyServer {
 public:
  // `conf` is the configuration main loaded once (it holds the secret ID); when its load
  // failed, every operation fails with that error, unchanged, and sends nothing.
  OpsKeyServer(Result<config::VaultDmcryptConf> conf, Platform platform)
      : conf_(std::move(conf)), platform_(std::move(platform)) {}

  // FindExistingDmcryptKeyWithConf. Errors: the operation's, "the server gave no version number
  // for key NAME" among them.
  Result<std::optional<ServerKey>> Existing(std::string_view name) override;
  // FindDmcryptKeyVersionsWithConf.
  Result<std::optional<ServerVersions>> Versions(std::string_view name,
                                                 std::optional<std::uint64_t> version) override;
  // CreateDmcryptKeyWithConf.
  Status Create(std::string_view name) override;
  // RotateDmcryptKeyWithConf.
  Result<std::string> Rotate(std::string_view name) override;

 private:
  Result<config::VaultDmcryptConf> conf_;
  Platform platform_;
};

}  // namespace diskwarden::luks
