// Which configuration diskwarden-luks reads. An administrator's role (it creates and rotates
// keys) may have a configuration of its own, so that the one on /boot or sealed to the TPM
// need carry only a boot role that reads keys. In order: DISKWARDEN_LUKS_CONF,
// VAULT_DMCRYPT_CONF, /etc/diskwarden/admin.toml when it exists, the configuration sealed to
// the machine, /etc/diskwarden/diskwarden.toml: the shared order of
// internal/utils/config_choice.h, with diskwarden-luks's own variable and file.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "internal/utils/env.h"

namespace diskwarden::luks {

inline constexpr char kAdminConfig[] = "/etc/diskwarden/admin.toml";

struct ConfigChoice {
  enum Source { kLuksConf, kDmcryptConf, kAdmin, kSealed, kDefault };
  Source source;
  // The file (kSealed: the sealed credential); empty for kDefault, for which diskwarden-luks
  // loads /etc/diskwarden/diskwarden.toml.
  std::string path;
  friend bool operator==(const ConfigChoice&, const ConfigChoice&) = default;
};

// Variables set but empty count as unset. `is_file` tells whether the admin configuration
// exists; `find_sealed` finds the sealed one.
ConfigChoice ChooseConfig(const Env& env, const std::function<bool(const std::string&)>& is_file,
                          const std::function<std::optional<std::string>()>& find_sealed);

}  // namespace diskwarden::luks
