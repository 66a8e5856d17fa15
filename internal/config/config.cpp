/*
 * Picks the path of the configuration file, reads the file whole and hands its text to the parser,
 * with a prefix on the error that tells a failed read from a failed parse.
 */
#include "internal/config/config.h"

#include "internal/config/conf_parser.h"
#include "internal/utils/file.h"

namespace diskwarden::config {

std::string getConfigPath(const Env& env) {
  std::optional<std::string> path = env.Get(kConfigPathVariable);
  // Only a zero-length value falls back; a single blank counts as a path.
  if (!path || path->empty()) return kDefaultConfigPath;
  return *path;
}

Result<VaultDmcryptConf> LoadVaultDmcryptConfFrom(const std::string& path) {
  Result<std::string> text = ReadWholeFile(path);
  if (!text) return Error("could not load config: " + text.error().message());

  Result<VaultDmcryptConf> conf = ParseVaultDmcryptConf(*text);
  if (!conf) return Error("could not parse config: " + conf.error().message() + "\n");
  return conf;
}

Result<VaultDmcryptConf> LoadVaultDmcryptConf(const Env& env) {
  return LoadVaultDmcryptConfFrom(getConfigPath(env));
}

}  // namespace diskwarden::config
