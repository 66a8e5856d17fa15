// Which configuration file a helper reads, chosen in one place: fetch-key and diskwarden-luks
// each name what they accept besides VAULT_DMCRYPT_CONF, and the rest of the order is shared.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/utils/env.h"

namespace diskwarden {

struct ConfigChoice {
  enum Source { kOwnVariable, kDmcryptConf, kOwnFile, kSealed, kDefault };
  Source source;
  // The file (kSealed: the sealed credential, to be decrypted with DecryptSealedConfig); empty
  // for kDefault, the caller's own default.
  std::string path;
  friend bool operator==(const ConfigChoice&, const ConfigChoice&) = default;
};

// In order: the variable `own_variable` (when given), VAULT_DMCRYPT_CONF, the first of
// `own_files` that `exists`, what `find_sealed` finds, else kDefault. Variables set but empty
// count as unset.
ConfigChoice ChooseConfig(const Env& env, std::string_view own_variable,
                          const std::vector<std::string>& own_files,
                          const std::function<bool(const std::string&)>& exists,
                          const std::function<std::optional<std::string>()>& find_sealed);

}  // namespace diskwarden
