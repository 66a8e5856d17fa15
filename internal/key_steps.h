// The private steps of the key operations: one endpoint use each, errors behind their prefix.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/utils/bao/openbao.h"
#include "internal/utils/result.h"

namespace diskwarden {

// A key name must be exactly one path segment.
Status checkKeyName(std::string_view name);

// Whether the key read answer yields a record. Error: "could not get key. Err: %w".
Result<bool> checkKeyExists(bao::Client& client, std::string_view name);
// Error: "could not create key. Err: %w".
Status createKey(bao::Client& client, std::string_view name);
// The single value of the export answer's `keys`. Errors: "could not get key. Err: %w",
// "unexpected key data format", "could not get key".
Result<std::string> exportKey(bao::Client& client, std::string_view name);
// The same export, with the version the answer names the key by (the member name of `keys`),
// read as a number. Errors: exportKey's, and "the server gave no version number for key NAME".
struct ExportedKey {
  std::uint64_t version = 0;
  std::string text;  // a secret
};
Result<ExportedKey> exportKeyVersion(bao::Client& client, std::string_view name);
// The versions of a key as its read answer states them. Errors: "could not get key. Err: %w",
// "unexpected key data format" (no usable latest_version).
struct KeyState {
  std::uint64_t latest = 0;
  std::uint64_t min_decryption = 0;  // 0 when the answer does not say
};
Result<std::optional<KeyState>> readKeyState(bao::Client& client, std::string_view name);
// The texts of one export: of `version`, or of every version the server still exports. Errors:
// "could not get key. Err: %w", "unexpected key data format" (a member that is not a version
// number and a text), "could not get key" (an empty text).
Result<std::map<std::uint64_t, std::string>> exportKeyVersions(
    bao::Client& client, std::string_view name, std::optional<std::uint64_t> version);
// Error: "could not rotate key. Err: %w".
Status rotateKey(bao::Client& client, std::string_view name);
// Configuration (deletion allowed), then deletion. Error: "could not delete key. Err: %w".
Status deleteKey(bao::Client& client, std::string_view name);

}  // namespace diskwarden
