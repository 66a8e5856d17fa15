// diskwarden-luks: enrols, re-keys and checks LUKS volumes whose key diskwarden keeps.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/utils/env.h"
#include "internal/utils/hardening.h"
#include "internal/utils/platform.h"
#include "internal/utils/sealed_config.h"
#include "luks/commands.h"
#include "luks/ops_key_server.h"
#include "luks/terminal.h"

namespace {

std::string WorkingDirectory() {
  std::string dir(4096, '\0');
  if (::getcwd(dir.data(), dir.size()) == nullptr) return ".";
  dir.resize(dir.find('\0'));
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  diskwarden::HardenProcess();
  // The recovery directory and files are ours alone.
  ::umask(077);
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  diskwarden::ProcessEnv env;
  std::string run_dir = env.Get("DISKWARDEN_LUKS_RUN_DIR").value_or("");
  if (run_dir.empty()) run_dir = "/run/diskwarden-luks";

  // Without VAULT_DMCRYPT_CONF, the configuration sealed to the machine when there is one.
  diskwarden::Platform platform = diskwarden::Platform::Real();
  const std::optional<std::string> conf = env.Get("VAULT_DMCRYPT_CONF");
  const std::optional<std::string> sealed =
      conf && !conf->empty()
          ? std::nullopt
          : diskwarden::FindSealedConfig(diskwarden::kCredentialStores, diskwarden::IsRegularFile);
  if (sealed) {
    diskwarden::Result<std::string> decrypted = diskwarden::DecryptSealedConfig(*sealed);
    if (!decrypted) {
      std::cerr << "diskwarden-luks: " << decrypted.error().message() << std::endl;
      return diskwarden::luks::kRefused;
    }
    platform = platform.WithEnv(
        std::make_shared<diskwarden::OverlayEnv>(env, "VAULT_DMCRYPT_CONF", *decrypted));
  }
  diskwarden::luks::OpsKeyServer server(platform);
  std::string crypttab = env.Get("DISKWARDEN_CRYPTTAB").value_or("");
  if (crypttab.empty()) crypttab = "/etc/crypttab";
  const diskwarden::luks::Context ctx{
      server,
      std::cout,
      std::cerr,
      run_dir,
      WorkingDirectory(),
      ::isatty(STDIN_FILENO) == 1,
      [] { return diskwarden::luks::AskPassphrase("Enter any existing passphrase: "); },
      crypttab};
  return diskwarden::luks::RunLuks(ctx, args);
}
