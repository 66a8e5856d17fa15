// Which version of the key opens the volume: the one our LUKS2 token records, or, without a
// token (LUKS1, or enrolled before tokens), the newest of all that opens a key slot. A key is
// handed over only after libcryptsetup has seen it open the volume, so that after a rotation on
// the server the boot still gets the version the volume was enrolled with, and a key that opens
// nothing never reaches the prompt's tries.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "boot/fetch_key/fetch.h"
#include "internal/diskwarden.h"
#include "internal/utils/platform.h"
#include "internal/utils/result.h"
#include "luks/volume.h"

namespace diskwarden::fetchkey {

// The key's versions from the server: one export of `version`, or (nullopt) of all; no value
// when the key does not exist. (FindDmcryptKeyVersions with the try's deadline.)
using FindVersions =
    std::function<Result<std::optional<KeyVersions>>(std::optional<std::uint64_t> version)>;

// The key text of `key_name`'s version that opens `volume` (a secret). Errors from `find` pass
// through unchanged; libcryptsetup's failure to test a key is a passing failure; these last:
//   "key NAME does not exist"
//   "key NAME has no version V (latest L), which the volume's token records"
//   "key NAME version V is retired on the server (minimum decryption version M): open the
//    volume with the recovery passphrase, then run diskwarden-luks enroll DEVICE NAME"
//   "key NAME version V does not open key slot S of DEVICE, which the volume's token records"
//   "key NAME version V opens no key slot of DEVICE"          (a token without a key slot)
//   "no version of key NAME (V1 to V2) opens a key slot of DEVICE", followed by the retired
//    text's advice when the server no longer exports versions below V1
Result<std::string> ChooseKey(const luks::Volume& volume, const std::string& key_name,
                              const FindVersions& find);

// fetch-key's try: waits for `device` within the try's deadline (a device that does not appear
// fails the try, passing), then hands over ChooseKey's key, the try's deadline given to `find`.
// Without a device, or when it is not a LUKS volume, the latest version from `latest`, with one
// line on `out` (once a run) saying why the version could not be chosen. With no `latest` (the
// answerer, which hands over only a key seen to open the volume) that is a lasting failure
// instead: "WHY, so the key cannot be checked against the volume".
using FetchLatest = FetchTry;
using FindVersionsBy = std::function<Result<std::optional<KeyVersions>>(
    std::optional<std::uint64_t> version, std::chrono::steady_clock::time_point deadline)>;
FetchTry VersionedFetch(const std::string& volume_name, const std::string& key_name,
                        const std::optional<std::string>& device, const Platform& platform,
                        const FetchLatest& latest, const FindVersionsBy& find, std::ostream& out);

}  // namespace diskwarden::fetchkey
