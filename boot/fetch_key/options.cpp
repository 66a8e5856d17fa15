/*
 * Turns fetch-key's arguments, its environment and a defaults file into one Options value.
 * ParseOptions checks the arguments first, then reads the defaults file and lays its settings
 * under the environment, and takes the timings through that layer. The key directory and the
 * choice of configuration come from the process environment alone. Bad settings do not stop the
 * run: they are collected as warnings in the Options, for the caller to print. ServerWarnings is a
 * later step, as it needs the loaded configuration.
 */
#include "boot/fetch_key/options.h"

#include <algorithm>
#include <string_view>

#include "internal/utils/ascii.h"
#include "internal/utils/config_choice.h"
#include "internal/utils/file.h"
#include "internal/utils/names.h"
#include "internal/utils/sealed_config.h"

namespace diskwarden::fetchkey {
namespace {

// A variable set to nothing counts as unset here.
std::string ValueOr(const Env& env, const char* name, std::string fallback) {
  std::optional<std::string> v = env.Get(name);
  return v && !v->empty() ? *v : fallback;
}

// The variable `name` when it holds a whole number of seconds below a million; `fallback`
// when it is unset or empty, and with a warning when it holds anything else.
std::chrono::seconds Seconds(const Env& env, const char* name, int fallback,
                             std::vector<std::string>& warnings) {
  const std::optional<std::string> v = env.Get(name);
  if (!v || v->empty()) return std::chrono::seconds(fallback);
  const bool digits =
      std::all_of(v->begin(), v->end(), [](char c) { return c >= '0' && c <= '9'; });
  // Six digits at most keep the value within 999999, so stoi below can neither overflow nor throw.
  // Length is what counts: "000005" gives 5, but "0000005" is refused.
  if (!digits || v->size() > 6) {
    warnings.push_back("warning: " + std::string(name) +
                       " is not a whole number of seconds below a million; using " +
                       std::to_string(fallback));
    return std::chrono::seconds(fallback);
  }
  return std::chrono::seconds(std::stoi(*v));
}

// The environment, with the file's settings under it: a variable set in the environment, even
// empty, wins.
class SettingsEnv final : public Env {
 public:
  SettingsEnv(const Env& env, std::map<std::string, std::string, std::less<>> file)
      : env_(env), file_(std::move(file)) {}
  std::optional<std::string> Get(std::string_view name) const override {
    // An empty value from the environment is returned too, and hides the file's: with
    // DISKWARDEN_FETCH_PAUSE set to nothing and 30 in the file, Seconds sees the empty text and
    // uses its built-in 5.
    if (std::optional<std::string> v = env_.Get(name)) return v;
    if (auto it = file_.find(name); it != file_.end()) return it->second;
    return std::nullopt;
  }

 private:
  // Held by reference, so the wrapped environment must outlive this object.
  const Env& env_;
  std::map<std::string, std::string, std::less<>> file_;
};

bool IsSettingName(std::string_view name) {
  return std::any_of(kSettings.begin(), kSettings.end(),
                     [&](const char* setting) { return name == setting; });
}

// fetch-key's own file is the credential the unit loaded, after VAULT_DMCRYPT_CONF.
void ChooseConfigInto(const Env& env, const std::function<bool(const std::string&)>& exists,
                      Options& o) {
  const std::string credentials = ValueOr(env, "CREDENTIALS_DIRECTORY", "");
  std::vector<std::string> own;
  // Without this check an unset directory would give a path directly under the root.
  if (!credentials.empty()) own.push_back(credentials + "/" + kCredentialName);
  const ConfigChoice choice = ChooseConfig(
      env, "", own, exists, [&] { return FindSealedConfig(kCredentialStores, exists); });
  // A sealed choice sets both `sealed` and `conf` to its path. main puts the decrypted
  // configuration into its own copy, so `conf` here still names the chosen file in warnings.
  if (choice.source == ConfigChoice::kSealed) o.sealed = choice.path;
  o.conf = choice.source == ConfigChoice::kDefault ? config::kDefaultConfigPath : choice.path;
}

}  // namespace

std::optional<std::string> ReadSettingsFile(const std::string& path) {
  // A file that cannot be read gives nullopt, which ParseOptions takes as no settings, without a
  // warning.
  Result<std::string> text = ReadWholeFile(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::map<std::string, std::string, std::less<>> ParseSettings(std::string_view text,
                                                              const std::string& path,
                                                              std::vector<std::string>& warnings) {
  std::map<std::string, std::string, std::less<>> settings;
  // Counted in the loop header, so skipped lines count too and a warning's number matches the
  // file.
  for (size_t n = 1; !text.empty(); ++n) {
    const size_t end = text.find('\n');
    const std::string_view line = TrimAsciiSpace(text.substr(0, end));
    // The last line may lack its newline. `end` is then npos, and npos + 1 wraps to 0, which would
    // remove nothing and loop for ever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::string where = "warning: " + path + " line " + std::to_string(n);
    const size_t eq = line.find('=');
    const std::string_view name = line.substr(0, eq);
    // Spaces are not allowed in the name, so "export NAME=5" and "NAME =5" are both refused.
    const bool word = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (eq == std::string_view::npos || !word) {
      warnings.push_back(where + " is not NAME=value; ignored");
      continue;
    }
    if (!IsSettingName(name)) {
      warnings.push_back(where + ": " + std::string(name) + " is not a setting; ignored");
      continue;
    }
    std::string_view value = line.substr(eq + 1);
    // The size check keeps a lone quote as it is. One outer pair is removed: "30" in quotes
    // becomes 30.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // A name given twice keeps its last value.
    settings[std::string(name)] = std::string(value);
  }
  return settings;
}

std::optional<Options> ParseOptions(const std::vector<std::string>& args, const Env& process,
                                    const std::function<bool(const std::string&)>& exists,
                                    const ReadFile& read) {
  if (args.empty() || args.size() > 2) return std::nullopt;
  Options o;
  o.volume = args[0];
  o.key = args.size() == 2 ? args[1] : args[0];
  // Checked before any file is read; the volume's name later becomes part of the key file's name.
  if (!IsVolumeName(o.volume) || !IsServerKeyName(o.key)) return std::nullopt;
  const std::string defaults = ValueOr(process, kDefaultsVariable, kDefaultsPath);
  const std::optional<std::string> text = read(defaults);
  const SettingsEnv env(process, text ? ParseSettings(*text, defaults, o.warnings)
                                      : std::map<std::string, std::string, std::less<>>{});
  o.window = Seconds(env, "DISKWARDEN_FETCH_TIMEOUT", 120, o.warnings);
  o.pause = Seconds(env, "DISKWARDEN_FETCH_PAUSE", 5, o.warnings);
  // At least 1 s, so a setting of 0 still leaves a try time to run.
  o.call =
      std::max(std::chrono::seconds(1), Seconds(env, "DISKWARDEN_CALL_TIMEOUT", 20, o.warnings));
  o.agent_pause = Seconds(env, "DISKWARDEN_AGENT_PAUSE", 30, o.warnings);
  // Read from `process`, not `env`: a line in the defaults file cannot move the key directory.
  o.key_dir = ValueOr(process, "DISKWARDEN_KEY_DIR", "/run/cryptsetup-keys.d");
  ChooseConfigInto(process, exists, o);
  return o;
}

std::vector<std::string> ServerWarnings(const config::VaultDmcryptConf& conf,
                                        const std::string& path) {
  std::vector<std::string> warnings;
  const std::string scheme = conf.VaultAddr ? conf.VaultAddr->substr(0, 7) : "";
  if (EqualsIgnoringAsciiCase(scheme, "http://")) {
    warnings.push_back("warning: " + path +
                       " has an http:// vault_addr: the secret ID goes to whoever answers there");
  }
  if (conf.SkipTlsVerify.value_or(false)) {
    warnings.push_back("warning: " + path +
                       " sets skip_tls_verify = true: the secret ID goes to whoever answers there");
  }
  return warnings;
}

}  // namespace diskwarden::fetchkey
