// fetch-key --answer [--console] VOLUME [KEYNAME]: keeps fetching the key and answers the
// passphrase prompt waiting for VOLUME with it (answer.h); --console keeps that prompt on the
// console in late boot. Exit status 0 when it ends, 2 for a usage error, 128 + the signal.
//
// fetch-key VOLUME [KEYNAME]: the key of KEYNAME (default VOLUME), an existing key, into
// $DISKWARDEN_KEY_DIR/VOLUME.key for systemd-cryptsetup or the initramfs keyscript, or nothing
// at all. The version is the one that opens the volume (its header's token, or the newest that
// opens a key slot), checked on the device before it is written; the latest when the volume's
// device is unknown. Exit status 0 either way, so that the passphrase prompt follows; 2 for a usage
// error; 128 + the signal after SIGHUP, SIGINT or SIGTERM (the try's token revoked first).
#include <sys/stat.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "boot/fetch_key/answer.h"
#include "boot/fetch_key/console_prompt.h"
#include "boot/fetch_key/device.h"
#include "boot/fetch_key/fetch.h"
#include "boot/fetch_key/options.h"
#include "boot/fetch_key/version_choice.h"
#include "internal/config/config.h"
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
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool answer = !args.empty() && args[0] == "--answer";
  if (answer) args.erase(args.begin());
  const bool console = answer && !args.empty() && args[0] == "--console";
  if (console) args.erase(args.begin());
  const std::optional<fetchkey::Options> options =
      fetchkey::ParseOptions(args, env, IsRegularFile, fetchkey::ReadSettingsFile);
  if (!options) {
    std::cerr << fetchkey::kUsage << std::endl;
    return 2;
  }
  const std::optional<std::string> device = fetchkey::FindDevicePath(options->volume, env);
  if (answer && !device) {
    std::cout << options->volume
              << ": the volume's device is unknown, so no prompt can be matched; nothing to answer"
              << std::endl;
    return 0;
  }
  fetchkey::Options run = *options;
  std::optional<std::string> undecryptable;
  if (options->sealed) {
    // the key agent's and the initramfs's runs: where it cannot be decrypted (a copied disk),
    // giving up at once lets the prompt show (a unit loading it would fail and hide the prompt)
    Result<std::string> decrypted = DecryptSealedConfig(*options->sealed);
    if (!decrypted) {
      std::cout << options->volume << ": gave up at once: " << decrypted.error().message()
                << "; the passphrase prompt takes over" << std::endl;
      if (!answer) return 0;
      // the answerer still keeps the console prompt up for a person, fetching nothing
      undecryptable = decrypted.error().message();
    } else {
      run.conf = *decrypted;
    }
  }
  const InterruptCatcher catcher;
  const Platform platform = Platform::Real();
  // the configuration the options chose, read once for the whole run: a file changed or gone
  // between tries changes nothing, and a failed load is every try's error
  // (nothing to read when the sealed one cannot be decrypted)
  const Result<config::VaultDmcryptConf> conf =
      undecryptable ? Result<config::VaultDmcryptConf>(Error(*undecryptable))
                    : config::LoadVaultDmcryptConfFrom(run.conf);
  if (conf) {
    for (std::string& w : fetchkey::ServerWarnings(*conf, options->conf)) run.warnings.push_back(w);
  }
  const fetchkey::FetchLatest latest =
      [&](std::chrono::steady_clock::time_point deadline) -> Result<std::string> {
    if (!conf) return conf.error();
    Result<ExistingKey> key =
        GetExistingDmcryptKeyWithConf(options->key, &*conf, platform, deadline);
    if (!key) return key.error();
    return std::move(key->text);
  };
  const fetchkey::FindVersionsBy find =
      [&](std::optional<std::uint64_t> version,
          std::chrono::steady_clock::time_point deadline) -> Result<std::optional<KeyVersions>> {
    if (!conf) return conf.error();
    return FindDmcryptKeyVersionsWithConf(options->key, version, &*conf, platform, deadline);
  };
  // the version the volume's header records, or the one that opens it; the latest when the
  // volume's device is not known
  // the answerer hands over only a key seen to open the volume: no latest without a check
  const fetchkey::FetchTry fetch =
      fetchkey::VersionedFetch(options->volume, options->key, device, platform,
                               answer ? fetchkey::FetchLatest() : latest, find, std::cout);
  if (answer) {
    fetchkey::ConsolePrompt prompt(options->volume, std::cout);
    const fetchkey::AnswerOptions o = fetchkey::AnswerSettings(*options, *device, env);
    for (const std::string& w : run.warnings) std::cout << options->volume << ": " << w << "\n";
    const fetchkey::RequestWaiting keep = [&](bool waiting) { prompt.Keep(waiting); };
    const fetchkey::FetchTry nothing = [&](std::chrono::steady_clock::time_point) {
      return Result<std::string>(Error(*undecryptable));
    };
    if (fetchkey::RunAnswer(o, platform, undecryptable ? nothing : fetch, std::cout,
                            console ? keep : nullptr) == fetchkey::Ending::kInterrupted) {
      return 128 + PendingInterrupt();
    }
    return 0;
  }
  if (fetchkey::RunFetch(run, platform, fetch, std::cout) == fetchkey::Ending::kInterrupted) {
    return 128 + PendingInterrupt();
  }
  return 0;
}
