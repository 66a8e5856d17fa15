#include "boot/fetch_key/options.h"

#include <algorithm>
#include <string_view>

#include "internal/utils/sealed_config.h"

namespace diskwarden::fetchkey {
namespace {

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsVolumeName(std::string_view v) {
  if (v.empty() || v == "." || v == ".." || v.front() == '-') return false;
  return std::all_of(v.begin(), v.end(), [](char c) {
    return IsAsciiAlnum(c) || std::string_view("._:+@-").find(c) != std::string_view::npos;
  });
}

// The server's rule for key names: word characters, with "." and "-" inside only.
bool IsKeyName(std::string_view k) {
  auto dot_or_dash = [](char c) { return c == '.' || c == '-'; };
  if (k.empty() || dot_or_dash(k.front()) || dot_or_dash(k.back())) return false;
  return std::all_of(k.begin(), k.end(),
                     [&](char c) { return IsAsciiAlnum(c) || c == '_' || dot_or_dash(c); });
}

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
  if (!digits || v->size() > 6) {
    warnings.push_back("warning: " + std::string(name) +
                       " is not a whole number of seconds below a million; using " +
                       std::to_string(fallback));
    return std::chrono::seconds(fallback);
  }
  return std::chrono::seconds(std::stoi(*v));
}

void ChooseConfig(const Env& env, const std::function<bool(const std::string&)>& exists,
                  Options& o) {
  if (std::optional<std::string> set = env.Get("VAULT_DMCRYPT_CONF"); set && !set->empty()) {
    o.conf = *set;
    return;
  }
  const std::string credentials = ValueOr(env, "CREDENTIALS_DIRECTORY", "");
  if (!credentials.empty() && exists(credentials + "/diskwarden.toml")) {
    o.conf = credentials + "/diskwarden.toml";
    return;
  }
  o.sealed = FindSealedConfig(kCredentialStores, exists);
  o.conf = o.sealed.value_or("/etc/diskwarden/diskwarden.toml");
}

}  // namespace

std::optional<Options> ParseOptions(const std::vector<std::string>& args, const Env& env,
                                    const std::function<bool(const std::string&)>& exists) {
  if (args.empty() || args.size() > 2) return std::nullopt;
  Options o;
  o.volume = args[0];
  o.key = args.size() == 2 ? args[1] : args[0];
  if (!IsVolumeName(o.volume) || !IsKeyName(o.key)) return std::nullopt;
  o.window = Seconds(env, "DISKWARDEN_FETCH_TIMEOUT", 120, o.warnings);
  o.pause = Seconds(env, "DISKWARDEN_FETCH_PAUSE", 5, o.warnings);
  o.call =
      std::max(std::chrono::seconds(1), Seconds(env, "DISKWARDEN_CALL_TIMEOUT", 20, o.warnings));
  o.key_dir = ValueOr(env, "DISKWARDEN_KEY_DIR", "/run/cryptsetup-keys.d");
  ChooseConfig(env, exists, o);
  return o;
}

}  // namespace diskwarden::fetchkey
