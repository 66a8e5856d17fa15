/*
 * Carries out the key operations as short sequences of server requests inside one shared frame.
 * The plain functions load the configuration and hand a pointer to it to their WithConf
 * counterparts, which pass their steps as a lambda to WithClient. That frame checks the input,
 * logs in, runs the steps and has the token revoked before the result goes back. The steps begin
 * with a read of the key, so a missing key is settled before anything is changed or exported. No
 * state is kept here between calls.
 */
#include "internal/diskwarden.h"

#include <functional>

#include "internal/key_steps.h"
#include "internal/utils/bao/openbao.h"

namespace diskwarden {
namespace {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The common frame: configuration present, key name valid, logged-in client (its calls ended by
// `deadline`), revocation armed around `steps`, which runs with the client and fixes the result.
template <typename T>
Result<T> WithClient(std::string_view name, const config::VaultDmcryptConf* conf,
                     const Platform& platform, const std::function<Result<T>(bao::Client&)>& steps,
                     Deadline deadline = std::nullopt) {
  // Has to come before the client is created, which dereferences the pointer.
  if (conf == nullptr) return Error("config is nil");
  if (Status valid = checkKeyName(name); !valid) return valid.error();
  auto client = bao::CreateOpenbaoClient(*conf, platform, deadline);
  // No revocation is armed yet at this point, so a failed login returns directly.
  if (!client) return client.error();
  // The lambda, called at once, sets the lifetime of the revocation: its destructor runs after
  // `steps` has produced the result but before the interrupt check below. Without this inner scope
  // the revocation would run as WithClient returns, and a signal arriving during it would go
  // unnoticed. The client is declared outside and so outlives the revocation that refers to it.
  Result<T> result = [&] {
    bao::TokenRevocation revocation(**client);
    return steps(**client);
  }();
  // A signal came: the token is revoked, and no result is handed out, even one that was
  // complete by then.
  if (platform.Interrupted()) return Error("interrupted", ErrorKind::kInterrupted);
  return result;
}

// The record lives in this function's frame, so `op` may use the pointer during its call but must
// not keep it. The pointer is not null here, so the "config is nil" error arises only when a
// caller uses a WithConf form directly.
template <typename T>
Result<T> WithLoadedConf(const Platform& platform,
                         const std::function<Result<T>(const config::VaultDmcryptConf*)>& op) {
  auto conf = config::LoadVaultDmcryptConf(platform.env());
  if (!conf) return conf.error();
  return op(&*conf);
}

// Shared by rotate and delete. Unlike the texts of the info and existing-key operations, it does
// not contain the key name.
Error KeyMissing() { return Error("key does not exist"); }

// The existing key, or no value when the read yields no record.
Result<std::optional<ExistingKey>> FindKey(std::string_view name,
                                           const config::VaultDmcryptConf* conf,
                                           const Platform& platform, Deadline deadline) {
  // There are three outcomes: an error, success without a value for a missing key, and success
  // with the key. Callers have to test the Result first and then the optional inside it.
  return WithClient<std::optional<ExistingKey>>(
      name, conf, platform,
      [&](bao::Client& client) -> Result<std::optional<ExistingKey>> {
        auto exists = checkKeyExists(client, name);
        if (!exists) return exists.error();
        if (!*exists) return std::optional<ExistingKey>();
        // Version and text come from one export answer, so they belong together even if the key is
        // rotated after the read above.
        auto exported = exportKeyVersion(client, name);
        if (!exported) return exported.error();
        return std::optional<ExistingKey>(
            ExistingKey{exported->version, std::move(exported->text)});
      },
      deadline);
}

}  // namespace

Result<std::string> GetDmcryptKeyWithConf(std::string_view name,
                                          const config::VaultDmcryptConf* conf,
                                          const Platform& platform) {
  return WithClient<std::string>(name, conf, platform,
                                 [&](bao::Client& client) -> Result<std::string> {
                                   auto exists = checkKeyExists(client, name);
                                   if (!exists) return exists.error();
                                   // For a new name the requests are read, create, export; for an
                                   // existing one, read and export. A failed creation ends the
                                   // operation before the export. If the export fails after a
                                   // creation, the caller gets an error although the key now
                                   // exists, and a second call finds it.
                                   if (!*exists) {
                                     if (Status created = createKey(client, name); !created)
                                       return created.error();
                                   }
                                   return exportKey(client, name);
                                 });
}

Status CreateDmcryptKeyWithConf(std::string_view name, const config::VaultDmcryptConf* conf,
                                const Platform& platform) {
  return WithClient<void>(name, conf, platform, [&](bao::Client& client) -> Status {
    auto exists = checkKeyExists(client, name);
    if (!exists) return exists.error();
    // An existing key counts as success and is left as it is, so the call can be repeated.
    if (*exists) return {};
    return createKey(client, name);
  });
}

Result<KeyDescription> GetDmcryptKeyInfoWithConf(std::string_view name,
                                                 const config::VaultDmcryptConf* conf,
                                                 const Platform& platform) {
  return WithClient<KeyDescription>(
      name, conf, platform, [&](bao::Client& client) -> Result<KeyDescription> {
        // Built once because two places below report it, and both must give the same text. It ends
        // in a newline, unlike the message in GetExistingDmcryptKeyWithConf.
        const std::string missing = "key " + std::string(name) + " does not exist\n";
        auto exists = checkKeyExists(client, name);
        if (!exists) return exists.error();
        if (!*exists) return Error(missing);
        // checkKeyExists tells only whether there is a record, so the description needs a read of
        // its own.
        auto answer = bao::Send(client, bao::KeyReadRequest(name));
        if (!answer) return answer.error();
        // The key vanished between the two reads: report it as the first read would.
        if (!answer->has_value()) return Error(missing);
        // The data may itself be absent: a key without a description is a success with no value,
        // not a missing key.
        return (*answer)->data;
      });
}

Result<std::string> RotateDmcryptKeyWithConf(std::string_view name,
                                             const config::VaultDmcryptConf* conf,
                                             const Platform& platform) {
  return WithClient<std::string>(name, conf, platform,
                                 [&](bao::Client& client) -> Result<std::string> {
                                   auto exists = checkKeyExists(client, name);
                                   if (!exists) return exists.error();
                                   if (!*exists) return KeyMissing();
                                   // Nothing undoes a rotation. If the export after it fails, the
                                   // caller gets that error while the new version stays on the
                                   // server, and calling again adds another one.
                                   if (Status rotated = rotateKey(client, name); !rotated)
                                     return rotated.error();
                                   return exportKey(client, name);
                                 });
}

Result<ExistingKey> GetExistingDmcryptKeyWithConf(std::string_view name,
                                                  const config::VaultDmcryptConf* conf,
                                                  const Platform& platform, Deadline deadline) {
  auto found = FindKey(name, conf, platform, deadline);
  if (!found) return found.error();
  // Turns FindKey's empty success into an error, for callers that cannot go on without the key.
  if (!*found) return Error("key " + std::string(name) + " does not exist");
  // The first dereference opens the Result, the second the optional; moving hands over the secret
  // text instead of copying it.
  return std::move(**found);
}

Result<std::optional<ExistingKey>> FindExistingDmcryptKeyWithConf(
    std::string_view name, const config::VaultDmcryptConf* conf, const Platform& platform) {
  return FindKey(name, conf, platform, std::nullopt);
}

Result<std::optional<KeyVersions>> FindDmcryptKeyVersionsWithConf(
    std::string_view name, std::optional<std::uint64_t> version,
    const config::VaultDmcryptConf* conf, const Platform& platform, Deadline deadline) {
  return WithClient<std::optional<KeyVersions>>(
      name, conf, platform,
      [&](bao::Client& client) -> Result<std::optional<KeyVersions>> {
        auto state = readKeyState(client, name);
        if (!state) return state.error();
        // An empty success, as in FindKey: the caller can tell a missing key from an existing key
        // whose requested version is out of range.
        if (!*state) return std::optional<KeyVersions>();
        KeyVersions versions{(*state)->latest, (*state)->min_decryption, {}};
        // With latest 5 and minimum 3, asking for 6 or 2 returns the two numbers and no texts,
        // while 3, 4 and 5 go on to the export. Without a requested version the test is skipped
        // and the export covers them all.
        if (version && (*version > versions.latest || *version < versions.min_decryption)) {
          return std::optional<KeyVersions>(std::move(versions));
        }
        auto texts = exportKeyVersions(client, name, version);
        if (!texts) return texts.error();
        versions.texts = std::move(*texts);
        return std::optional<KeyVersions>(std::move(versions));
      },
      deadline);
}

Status DeleteDmcryptKeyWithConf(std::string_view name, const config::VaultDmcryptConf* conf,
                                const Platform& platform) {
  return WithClient<void>(name, conf, platform, [&](bao::Client& client) -> Status {
    auto exists = checkKeyExists(client, name);
    if (!exists) return exists.error();
    // Stops before deleteKey, so no deletion request is sent for a name the server does not have.
    if (!*exists) return KeyMissing();
    return deleteKey(client, name);
  });
}

// The lambda captures by reference, here and in the functions below; this holds because
// WithLoadedConf calls it before returning.
Result<std::string> GetDmcryptKey(std::string_view name, const Platform& platform) {
  return WithLoadedConf<std::string>(platform, [&](const config::VaultDmcryptConf* conf) {
    return GetDmcryptKeyWithConf(name, conf, platform);
  });
}

Status CreateDmcryptKey(std::string_view name, const Platform& platform) {
  return WithLoadedConf<void>(platform, [&](const config::VaultDmcryptConf* conf) {
    return CreateDmcryptKeyWithConf(name, conf, platform);
  });
}

Result<KeyDescription> GetDmcryptKeyInfo(std::string_view name, const Platform& platform) {
  return WithLoadedConf<KeyDescription>(platform, [&](const config::VaultDmcryptConf* conf) {
    return GetDmcryptKeyInfoWithConf(name, conf, platform);
  });
}

Result<std::string> RotateDmcryptKey(std::string_view name, const Platform& platform) {
  return WithLoadedConf<std::string>(platform, [&](const config::VaultDmcryptConf* conf) {
    return RotateDmcryptKeyWithConf(name, conf, platform);
  });
}

// Passes no deadline, so the default of none applies.
Result<ExistingKey> GetExistingDmcryptKey(std::string_view name, const Platform& platform) {
  return WithLoadedConf<ExistingKey>(platform, [&](const config::VaultDmcryptConf* conf) {
    return GetExistingDmcryptKeyWithConf(name, conf, platform);
  });
}

// The deadline is a point in time, not a duration, and is not given to the configuration load, so
// time spent loading shortens what is left for the requests.
Result<ExistingKey> GetExistingDmcryptKeyBy(std::string_view name, const Platform& platform,
                                            std::chrono::steady_clock::time_point deadline) {
  return WithLoadedConf<ExistingKey>(platform, [&](const config::VaultDmcryptConf* conf) {
    return GetExistingDmcryptKeyWithConf(name, conf, platform, deadline);
  });
}

Result<std::optional<ExistingKey>> FindExistingDmcryptKey(std::string_view name,
                                                          const Platform& platform) {
  return WithLoadedConf<std::optional<ExistingKey>>(
      platform, [&](const config::VaultDmcryptConf* conf) {
        return FindExistingDmcryptKeyWithConf(name, conf, platform);
      });
}

// `version` and `deadline` are handed on as they came; an empty `version` asks for all versions,
// and an empty `deadline` sets no limit.
Result<std::optional<KeyVersions>> FindDmcryptKeyVersions(std::string_view name,
                                                          std::optional<std::uint64_t> version,
                                                          const Platform& platform,
                                                          Deadline deadline) {
  return WithLoadedConf<std::optional<KeyVersions>>(
      platform, [&](const config::VaultDmcryptConf* conf) {
        return FindDmcryptKeyVersionsWithConf(name, version, conf, platform, deadline);
      });
}

Status DeleteDmcryptKey(std::string_view name, const Platform& platform) {
  return WithLoadedConf<void>(platform, [&](const config::VaultDmcryptConf* conf) {
    return DeleteDmcryptKeyWithConf(name, conf, platform);
  });
}

}  // namespace diskwarden
