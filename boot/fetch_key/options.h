// What a run of fetch-key is asked to do: the volume and key name from its arguments, the
// window, pause and call bound from the environment, and where the key goes.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/utils/env.h"

namespace diskwarden::fetchkey {

inline constexpr char kUsage[] = "usage: fetch-key VOLUME [KEYNAME]";

struct Options {
  std::string volume;
  std::string key;                    // the volume's name when not given
  std::chrono::seconds window{120};   // DISKWARDEN_FETCH_TIMEOUT
  std::chrono::seconds pause{5};      // DISKWARDEN_FETCH_PAUSE
  std::chrono::seconds call{20};      // DISKWARDEN_CALL_TIMEOUT, at least 1 s
  std::string key_dir;                // DISKWARDEN_KEY_DIR
  std::string conf;                   // VAULT_DMCRYPT_CONF, or the unit's credential
  std::optional<std::string> sealed;  // else the sealed configuration in a credential store
  std::vector<std::string> warnings;  // one line each, about settings that were not used
};

// nullopt when the arguments are not VOLUME [KEYNAME] (then print kUsage, status 2). A volume
// name is letters, digits and "._:+@-", not starting with "-" and neither "." nor ".."; a key
// name is letters, digits and "_.-", with "." and "-" only inside.
// The configuration is VAULT_DMCRYPT_CONF when set; otherwise the credential diskwarden.toml
// that the unit loaded (sealed with systemd-creds) when `exists` finds it in
// $CREDENTIALS_DIRECTORY; otherwise, when `exists` finds a sealed one in a credential store
// (for the key agent, which does not load it), that one in `sealed`, to be decrypted; otherwise
// /etc/diskwarden/diskwarden.toml.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, const Env& env,
                                    const std::function<bool(const std::string&)>& exists);

}  // namespace diskwarden::fetchkey
