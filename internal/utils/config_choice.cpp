/*
 * Picks a configuration by trying the sources in order and returning at the first hit, so `exists`
 * and `find_sealed` are not called once an environment variable has decided.
 */
#include "internal/utils/config_choice.h"

namespace diskwarden {
namespace {

std::optional<std::string> SetValue(const Env& env, std::string_view name) {
  std::optional<std::string> value = env.Get(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace

ConfigChoice ChooseConfig(const Env& env, std::string_view own_variable,
                          const std::vector<std::string>& own_files,
                          const std::function<bool(const std::string&)>& exists,
                          const std::function<std::optional<std::string>()>& find_sealed) {
  if (!own_variable.empty()) {
    // The path is taken without asking `exists`: a variable naming a missing file still wins over
    // the later sources.
    if (auto own = SetValue(env, own_variable)) return {ConfigChoice::kOwnVariable, *own};
  }
  if (auto conf = SetValue(env, "VAULT_DMCRYPT_CONF")) return {ConfigChoice::kDmcryptConf, *conf};
  for (const std::string& file : own_files) {
    if (exists(file)) return {ConfigChoice::kOwnFile, file};
  }
  // Reached only when no own file exists.
  if (auto sealed = find_sealed()) return {ConfigChoice::kSealed, *sealed};
  return {ConfigChoice::kDefault, ""};
}

}  // namespace diskwarden
