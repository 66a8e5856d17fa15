// The configuration file: where it is, and the record it is read into.
#pragma once

#include <optional>
#include <string>

#include "internal/utils/env.h"
#include "internal/utils/result.h"

namespace diskwarden::config {

// Each field is absent (key not in the file), present and empty, or present with a value;
// the loader checks syntax and types only and leaves their meaning to the users of a field.
struct VaultDmcryptConf {
  std::optional<std::string> VaultAddr;        // vault_addr
  std::optional<std::string> VaultCaCert;      // vault_ca_cert
  std::optional<bool> SkipTlsVerify;           // skip_tls_verify
  std::optional<std::string> Namespace;        // namespace
  std::optional<std::string> AppRoleID;        // app_role_id
  std::optional<std::string> AppRoleSecretID;  // app_role_secret_id (a credential)

  bool operator==(const VaultDmcryptConf&) const = default;
};

inline constexpr const char* kDefaultConfigPath = "/etc/diskwarden/diskwarden.toml";
inline constexpr const char* kConfigPathVariable = "VAULT_DMCRYPT_CONF";

// The value of VAULT_DMCRYPT_CONF when it is non-empty, used as it is; otherwise the default
// path. Reads the environment at every call.
std::string getConfigPath(const Env& env);

// Reads the file at `path` and returns a fresh record.
// Errors (text only, no cause):
//   "could not load config: <op> <path>: <reason>" when the file cannot be opened or read,
//   "could not parse config: <description>\n" when it is not valid TOML or a known key has a
//   value of the wrong type; the description names the line (and the key, for a type fault).
Result<VaultDmcryptConf> LoadVaultDmcryptConfFrom(const std::string& path);

// LoadVaultDmcryptConfFrom the file named by getConfigPath, its errors unchanged.
Result<VaultDmcryptConf> LoadVaultDmcryptConf(const Env& env);

}  // namespace diskwarden::config
