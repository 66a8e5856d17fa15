// fetch-key VOLUME [KEYNAME]: the key of KEYNAME (default VOLUME), an existing key, into
// $DISKWARDEN_KEY_DIR/VOLUME.key for systemd-cryptsetup or the initramfs keyscript, or nothing
// at all. The version is the one that opens the volume (its header's token, or the newest that
// opens a key slot), checked on the device before it is written; the latest when the volume's
// device is unknown. Exit status 0 either way, so that the passphrase prompt follows; 2 for a usage
// error; 128 + the signal after SIGHUP, SIGINT or SIGTERM (the try's token revoked first).
#include <sys/stat.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "boot/fetch_key/device.h"
#include "boot/fetch_key/fetch.h"
#include "boot/fetch_key/options.h"
#include "boot/fetch_key/version_choice.h"
#include "internal/diskwarden.h"
#include "internal/utils/env.h"
#include "internal/utils/hardening.h"
#include "internal/utils/interrupt.h"
#include "internal/utils/sealed_config.h"

int main(int argc, char** argv) {
  using namespace diskwarden;
  HardenProcess();
  umask(077);
  std::signal(SIGPIPE, SIG_IGN);
  const ProcessEnv env;
  const std::optional<fetchkey::Options> options =
      fetchkey::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), env, IsRegularFile,
                             fetchkey::ReadSettingsFile);
  if (!options) {
    std::cerr << fetchkey::kUsage << std::endl;
    return 2;
  }
  fetchkey::Options run = *options;
  if (options->sealed) {
    // the key agent's and the initramfs's runs: where it cannot be decrypted (a copied disk),
    // giving up at once lets the prompt show (a unit loading it would fail and hide the prompt)
    Result<std::string> decrypted = DecryptSealedConfig(*options->sealed);
    if (!decrypted) {
      std::cout << options->volume << ": gave up at once: " << decrypted.error().message()
                << "; the passphrase prompt takes over" << std::endl;
      return 0;
    }
    run.conf = *decrypted;
  }
  const InterruptCatcher catcher;
  // the key operations read the configuration the options chose
  const Platform platform =
      Platform::Real().WithEnv(std::make_shared<OverlayEnv>(env, "VAULT_DMCRYPT_CONF", run.conf));
  if (Result<config::VaultDmcryptConf> conf = config::LoadVaultDmcryptConf(platform.env())) {
    for (std::string& w : fetchkey::ServerWarnings(*conf, options->conf)) run.warnings.push_back(w);
  }
  const fetchkey::FetchLatest latest =
      [&](std::chrono::steady_clock::time_point deadline) -> Result<std::string> {
    Result<ExistingKey> key = GetExistingDmcryptKeyBy(options->key, platform, deadline);
    if (!key) return key.error();
    return std::move(key->text);
  };
  const fetchkey::FindVersionsBy find = [&](std::optional<std::uint64_t> version,
                                            std::chrono::steady_clock::time_point deadline) {
    return FindDmcryptKeyVersions(options->key, version, platform, deadline);
  };
  // the version the volume's header records, or the one that opens it; the latest when the
  // volume's device is not known
  const fetchkey::FetchTry fetch = fetchkey::VersionedFetch(
      options->volume, options->key, fetchkey::FindDevicePath(options->volume, env), platform,
      latest, find, std::cout);
  if (fetchkey::RunFetch(run, platform, fetch, std::cout) == fetchkey::Ending::kInterrupted) {
    return 128 + PendingInterrupt();
  }
  return 0;
}
