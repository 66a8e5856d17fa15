/*
 * Adapts the key operations to the KeyServer interface. Every method passes its operation to
 * Catching, which supplies the loaded configuration or its load error and deals with signals. The
 * two lookups then turn the operations' own types into ServerKey and ServerVersions, moving the
 * key texts instead of copying them.
 */
#include "luks/ops_key_server.h"

#include "internal/diskwarden.h"
#include "internal/utils/interrupt.h"

namespace diskwarden::luks {
namespace {

// Runs one key operation on the loaded configuration with the signals caught, as the tool does;
// a failed load is the operation's error.
template <typename F>
auto Catching(const Result<config::VaultDmcryptConf>& conf, F&& operation) {
  using R = decltype(operation(&*conf));
  // Must exist before the operation starts, so that a signal during it is caught.
  InterruptCatcher catcher;
  // After a failed load the operation is not called, and its result type is built from the load's
  // error.
  R result = conf ? operation(&*conf) : R(conf.error());
  // Comes after the operation has returned and so had its chance to clean up; an interrupted
  // result does not reach the caller.
  InterruptCatcher::EndIfInterrupted();
  return result;
}

}  // namespace

Result<std::optional<ServerKey>> OpsKeyServer::Existing(std::string_view name) {
  auto found = Catching(conf_, [&](const config::VaultDmcryptConf* conf) {
    return FindExistingDmcryptKeyWithConf(name, conf, platform_);
  });
  if (!found) return found.error();
  // An empty optional is a success that means "no such key", which callers must tell from an
  // error: Enroll creates the key on it.
  if (!*found) return std::optional<ServerKey>();
  ExistingKey& key = **found;
  return std::optional<ServerKey>(ServerKey{key.version, std::move(key.text)});
}

Result<std::optional<ServerVersions>> OpsKeyServer::Versions(std::string_view name,
                                                             std::optional<std::uint64_t> version) {
  auto found = Catching(conf_, [&](const config::VaultDmcryptConf* conf) {
    return FindDmcryptKeyVersionsWithConf(name, version, conf, platform_);
  });
  if (!found) return found.error();
  if (!*found) return std::optional<ServerVersions>();
  KeyVersions& v = **found;
  return std::optional<ServerVersions>(
      ServerVersions{v.latest, v.min_decryption, std::move(v.texts)});
}

Status OpsKeyServer::Create(std::string_view name) {
  return Catching(conf_, [&](const config::VaultDmcryptConf* conf) {
    return CreateDmcryptKeyWithConf(name, conf, platform_);
  });
}

Result<std::string> OpsKeyServer::Rotate(std::string_view name) {
  return Catching(conf_, [&](const config::VaultDmcryptConf* conf) {
    return RotateDmcryptKeyWithConf(name, conf, platform_);
  });
}

}  // namespace diskwarden::luks
