// The key operations on one named key in the transit engine: the tool's get, info, rotate and
// delete, and the fetch of an existing key (plain, bounded by a deadline, or a lookup that takes
// a missing key as no value) that fetch-key and diskwarden-luks use. Each builds its own client,
// logs in, sends its requests one after another and has its token revoked on every way out.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/config/config.h"
#include "internal/utils/bao/openbao.h"
#include "internal/utils/json_value.h"
#include "internal/utils/platform.h"
#include "internal/utils/result.h"

namespace diskwarden {

// The data map of the key read answer; absent when the record has no data or null data.
using KeyDescription = std::optional<JsonObject>;

// Plain forms load the configuration (its error unchanged) and call the WithConf form.
// WithConf forms fail with "config is nil" without a record, refuse a key name that is not
// one path segment before anything is sent, and return login errors unchanged. Once the
// platform reports an interrupt, the request under way stops, the token is revoked (given 5 s)
// and the operation fails with "interrupted".

// The key text of the latest version, creating an exportable aes256-gcm96 key first when the
// server has none of that name.
Result<std::string> GetDmcryptKey(std::string_view name, const Platform& platform);
Result<std::string> GetDmcryptKeyWithConf(std::string_view name,
                                          const config::VaultDmcryptConf* conf,
                                          const Platform& platform);

// The server's description of an existing key; "key %s does not exist\n" otherwise.
Result<KeyDescription> GetDmcryptKeyInfo(std::string_view name, const Platform& platform);
Result<KeyDescription> GetDmcryptKeyInfoWithConf(std::string_view name,
                                                 const config::VaultDmcryptConf* conf,
                                                 const Platform& platform);

// Adds a version to an existing key and returns its key text; "key does not exist" otherwise.
Result<std::string> RotateDmcryptKey(std::string_view name, const Platform& platform);
Result<std::string> RotateDmcryptKeyWithConf(std::string_view name,
                                             const config::VaultDmcryptConf* conf,
                                             const Platform& platform);

// Creates an exportable aes256-gcm96 key when the server has none of that name and exports
// nothing: one login, the key read, the creation only when the read yields no record, the
// revocation. For a caller that fetches the key its own way afterwards (diskwarden-luks).
Status CreateDmcryptKey(std::string_view name, const Platform& platform);
Status CreateDmcryptKeyWithConf(std::string_view name, const config::VaultDmcryptConf* conf,
                                const Platform& platform);

// The latest version of an existing key and its key text: one login, the key read, the export,
// the revocation. Never creates a key: "key %s does not exist" when the read yields no record;
// "the server gave no version number for key %s" when the export answer names the version by
// anything but a number.
struct ExistingKey {
  std::uint64_t version = 0;  // the version's number, as the export answer names it
  std::string text;           // a secret
};
Result<ExistingKey> GetExistingDmcryptKey(std::string_view name, const Platform& platform);
// With `deadline`, every request, the login included, ends by it on the platform's clock
// ("context deadline exceeded", of kind deadline); the revocation still gets 5 s. For a caller
// that bounds each try, as fetch-key does.
Result<ExistingKey> GetExistingDmcryptKeyWithConf(
    std::string_view name, const config::VaultDmcryptConf* conf, const Platform& platform,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
Result<ExistingKey> GetExistingDmcryptKeyBy(std::string_view name, const Platform& platform,
                                            std::chrono::steady_clock::time_point deadline);
// The same fetch with a missing key as no value rather than an error, for a caller that goes on
// differently then (diskwarden-luks creates it on enroll).
Result<std::optional<ExistingKey>> FindExistingDmcryptKey(std::string_view name,
                                                          const Platform& platform);
Result<std::optional<ExistingKey>> FindExistingDmcryptKeyWithConf(
    std::string_view name, const config::VaultDmcryptConf* conf, const Platform& platform);

// The versions of an existing key: the server's latest and minimum decryption version, and the
// texts of one export, of `version` or (nullopt) of every version the server still exports.
// One login, the key read, the export, the revocation: four requests. No export is sent for a
// version the read shows the server will not give (above the latest, or below the minimum
// decryption version): `texts` is empty then, and the caller tells which from the numbers.
// No value when the read yields no record; never creates a key. With `deadline`, every request
// but the revocation ends by it, as in GetExistingDmcryptKeyWithConf.
struct KeyVersions {
  std::uint64_t latest = 0;
  std::uint64_t min_decryption = 0;
  std::map<std::uint64_t, std::string> texts;  // secrets
};
Result<std::optional<KeyVersions>> FindDmcryptKeyVersionsWithConf(
    std::string_view name, std::optional<std::uint64_t> version,
    const config::VaultDmcryptConf* conf, const Platform& platform,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
Result<std::optional<KeyVersions>> FindDmcryptKeyVersions(
    std::string_view name, std::optional<std::uint64_t> version, const Platform& platform,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// Allows the deletion of an existing key and deletes it; "key does not exist" otherwise.
Status DeleteDmcryptKey(std::string_view name, const Platform& platform);
Status DeleteDmcryptKeyWithConf(std::string_view name, const config::VaultDmcryptConf* conf,
                                const Platform& platform);

}  // namespace diskwarden
