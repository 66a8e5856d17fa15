#include "luks/admin_config.h"

namespace diskwarden::luks {

ConfigChoice ChooseConfig(const Env& env, const std::function<bool(const std::string&)>& is_file,
                          const std::function<std::optional<std::string>()>& find_sealed) {
  if (auto luks = env.Get("DISKWARDEN_LUKS_CONF"); luks && !luks->empty()) {
    return {ConfigChoice::kLuksConf, *luks};
  }
  if (auto conf = env.Get("VAULT_DMCRYPT_CONF"); conf && !conf->empty()) {
    return {ConfigChoice::kDmcryptConf, *conf};
  }
  if (is_file(kAdminConfig)) return {ConfigChoice::kAdmin, kAdminConfig};
  if (auto sealed = find_sealed()) return {ConfigChoice::kSealed, *sealed};
  return {ConfigChoice::kDefault, ""};
}

}  // namespace diskwarden::luks
