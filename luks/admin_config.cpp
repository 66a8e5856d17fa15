/*
 * Asks the shared chooser with diskwarden-luks's own variable and admin file, then translates the
 * source it names into this namespace's enum and passes the path on.
 */
#include "luks/admin_config.h"

#include "internal/utils/config_choice.h"

namespace diskwarden::luks {

ConfigChoice ChooseConfig(const Env& env, const std::function<bool(const std::string&)>& is_file,
                          const std::function<std::optional<std::string>()>& find_sealed) {
  // Both names are qualified because this namespace declares its own ConfigChoice and
  // ChooseConfig, which would hide the shared ones.
  const diskwarden::ConfigChoice choice =
      diskwarden::ChooseConfig(env, "DISKWARDEN_LUKS_CONF", {kAdminConfig}, is_file, find_sealed);
  switch (choice.source) {
    case diskwarden::ConfigChoice::kOwnVariable:
      return {ConfigChoice::kLuksConf, choice.path};
    case diskwarden::ConfigChoice::kDmcryptConf:
      return {ConfigChoice::kDmcryptConf, choice.path};
    case diskwarden::ConfigChoice::kOwnFile:
      return {ConfigChoice::kAdmin, choice.path};
    case diskwarden::ConfigChoice::kSealed:
      return {ConfigChoice::kSealed, choice.path};
    case diskwarden::ConfigChoice::kDefault:
      break;
  }
  // The path stays empty here: the caller loads the plain file by itself.
  return {ConfigChoice::kDefault, ""};
}

}  // namespace diskwarden::luks
