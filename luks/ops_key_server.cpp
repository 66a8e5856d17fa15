#include "luks/ops_key_server.h"

#include <charconv>

#include "internal/diskwarden.h"
#include "internal/utils/interrupt.h"

namespace diskwarden::luks {
namespace {

// Runs one key operation with the signals caught, as the tool does.
template <typename F>
auto Catching(F&& operation) {
  InterruptCatcher catcher;
  auto result = operation();
  InterruptCatcher::EndIfInterrupted();
  return result;
}

}  // namespace

Result<std::optional<ServerKey>> OpsKeyServer::Existing(std::string_view name) {
  auto found_key = Catching([&] { return FindExistingDmcryptKey(name, platform_); });
  if (!found_key) return found_key.error();
  if (!*found_key) return std::optional<ServerKey>();
  ExistingKey* key = &**found_key;
  ServerKey found;
  const std::string& v = key->version;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), found.version);
  if (ec != std::errc() || end != v.data() + v.size()) {
    return Error("the server gave no version number for key " + std::string(name));
  }
  found.text = std::move(key->text);
  return std::optional<ServerKey>(std::move(found));
}

Result<std::optional<ServerVersions>> OpsKeyServer::Versions(std::string_view name,
                                                             std::optional<std::uint64_t> version) {
  auto found = Catching([&] { return FindDmcryptKeyVersions(name, version, platform_); });
  if (!found) return found.error();
  if (!*found) return std::optional<ServerVersions>();
  KeyVersions& v = **found;
  return std::optional<ServerVersions>(
      ServerVersions{v.latest, v.min_decryption, std::move(v.texts)});
}

Status OpsKeyServer::Create(std::string_view name) {
  return Catching([&] { return CreateDmcryptKey(name, platform_); });
}

Result<std::string> OpsKeyServer::Rotate(std::string_view name) {
  return Catching([&] { return RotateDmcryptKey(name, platform_); });
}

}  // namespace diskwarden::luks
