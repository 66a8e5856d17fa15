// What a run of fetch-key is asked to do: the volume and key name from its arguments, the
// window, pause and call bound from the environment or the settings file, and where the key goes.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/config/config.h"
#include "internal/utils/env.h"

namespace diskwarden::fetchkey {

inline constexpr char kUsage[] = "usage: fetch-key [--answer [--console]] VOLUME [KEYNAME]";

// The settings file, read as data (NAME=value lines, the value optionally in double quotes,
// "#" comments), and the variable that names another one for tests; that variable and the test
// hooks (DISKWARDEN_KEY_DIR, DISKWARDEN_ASKPASS, DISKWARDEN_FETCH_KEY) never come from the file.
inline constexpr char kDefaultsPath[] = "/etc/default/diskwarden";
inline constexpr char kDefaultsVariable[] = "DISKWARDEN_DEFAULTS";

// Every setting the file may hold, documented in boot/default: the one list. fetch-key itself
// uses the first three; the key agent, the local-bottom script and the image hooks read theirs.
inline constexpr std::array<const char*, 6> kSettings = {
    "DISKWARDEN_FETCH_TIMEOUT", "DISKWARDEN_FETCH_PAUSE",  "DISKWARDEN_CALL_TIMEOUT",
    "DISKWARDEN_AGENT_PAUSE",   "DISKWARDEN_KEEP_NETWORK", "DISKWARDEN_ALLOW_UNAUTHENTICATED"};

// The whole text of a file, or nullopt when it cannot be read (then the settings are the
// environment's alone).
using ReadFile = std::function<std::optional<std::string>(const std::string& path)>;

// The real file's text, as ReadFile; nullopt when it is missing or unreadable.
std::optional<std::string> ReadSettingsFile(const std::string& path);

// The settings of the file's text `text` (read from `path`, for the warnings), by name, the last
// line winning. A line that is not NAME=value, or a name not in kSettings, is left out with a
// warning naming the path and the line number (never the value).
std::map<std::string, std::string, std::less<>> ParseSettings(std::string_view text,
                                                              const std::string& path,
                                                              std::vector<std::string>& warnings);

struct Options {
  std::string volume;
  std::string key;                       // the volume's name when not given
  std::chrono::seconds window{120};      // DISKWARDEN_FETCH_TIMEOUT
  std::chrono::seconds pause{5};         // DISKWARDEN_FETCH_PAUSE
  std::chrono::seconds call{20};         // DISKWARDEN_CALL_TIMEOUT, at least 1 s
  std::chrono::seconds agent_pause{30};  // DISKWARDEN_AGENT_PAUSE, the answerer's long pause
  std::string key_dir;                   // DISKWARDEN_KEY_DIR
  std::string conf;                      // VAULT_DMCRYPT_CONF, or the unit's credential
  std::optional<std::string> sealed;     // else the sealed configuration in a credential store
  std::vector<std::string> warnings;     // one line each, about settings that were not used
};

// nullopt when the arguments are not VOLUME [KEYNAME] (then print kUsage, status 2): the volume
// name must pass IsVolumeName and the key name IsServerKeyName (internal/utils/names.h).
// The settings come from `env`, else from the settings file (kDefaultsPath, or the file
// $DISKWARDEN_DEFAULTS names) that `read` reads.
// The configuration is VAULT_DMCRYPT_CONF when set; otherwise the credential diskwarden.toml
// that the unit loaded (sealed with systemd-creds) when `exists` finds it in
// $CREDENTIALS_DIRECTORY; otherwise, when `exists` finds a sealed one in a credential store
// (for the key agent, which does not load it), that one in `sealed`, to be decrypted; otherwise
// /etc/diskwarden/diskwarden.toml. main loads that file once for the run and hands the record
// to the key operations' WithConf forms.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, const Env& env,
                                    const std::function<bool(const std::string&)>& exists,
                                    const ReadFile& read);

// The warnings about a loaded configuration (read from `path`) that does not authenticate the
// server: an http:// vault_addr, skip_tls_verify = true; the secret ID goes to whoever answers.
std::vector<std::string> ServerWarnings(const config::VaultDmcryptConf& conf,
                                        const std::string& path);

}  // namespace diskwarden::fetchkey
