// diskwarden-luks: enrols, re-keys and checks LUKS volumes whose key diskwarden keeps.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "internal/config/config.h"
#include "internal/utils/env.h"
#include "internal/utils/hardening.h"
#include "internal/utils/platform.h"
#include "internal/utils/sealed_config.h"
#include "luks/admin_config.h"
#include "luks/commands.h"
#include "luks/ops_key_server.h"
#include "luks/root_volume.h"
#include "luks/terminal.h"

namespace {

// Falls back to "." when getcwd fails, as it does when the directory has been removed or its path
// does not fit the buffer.
std::string WorkingDirectory() {
  std::string dir(4096, '\0');
  if (::getcwd(dir.data(), dir.size()) == nullptr) return ".";
  // On success the terminating NUL is inside the buffer, so find cannot return npos; the cut drops
  // it and the padding.
  dir.resize(dir.find('\0'));
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first, before the arguments, the environment or any configuration is read.
  diskwarden::HardenProcess();
  // The recovery directory and files are ours alone.
  ::umask(077);
  // Writing to a closed pipe now fails with EPIPE instead of killing the process between two steps
  // of a command.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  diskwarden::ProcessEnv env;
  // Unset and set but empty both lead to the default.
  std::string run_dir = env.Get("DISKWARDEN_LUKS_RUN_DIR").value_or("");
  if (run_dir.empty()) run_dir = "/run/diskwarden-luks";

  const diskwarden::luks::ConfigChoice conf =
      diskwarden::luks::ChooseConfig(env, diskwarden::IsRegularFile, [] {
        // Handed over as a callable, so the credential stores are searched only if ChooseConfig
        // calls it.
        return diskwarden::FindSealedConfig(diskwarden::kCredentialStores,
                                            diskwarden::IsRegularFile);
      });
  std::string conf_path = conf.path.empty() ? diskwarden::config::kDefaultConfigPath : conf.path;
  if (conf.source == diskwarden::luks::ConfigChoice::kSealed) {
    // A failed decryption ends the program here, whatever the command; a failed load below is
    // instead kept in the server object.
    diskwarden::Result<std::string> decrypted = diskwarden::DecryptSealedConfig(conf.path);
    if (!decrypted) {
      std::cerr << "diskwarden-luks: " << decrypted.error().message() << std::endl;
      return diskwarden::luks::kRefused;
    }
    conf_path = *decrypted;
  }
  // Loaded once; a command that reaches the server gets the load's error, if any.
  diskwarden::luks::OpsKeyServer server(diskwarden::config::LoadVaultDmcryptConfFrom(conf_path),
                                        diskwarden::Platform::Real());
  std::string crypttab = env.Get("DISKWARDEN_CRYPTTAB").value_or("");
  if (crypttab.empty()) crypttab = "/etc/crypttab";
  // The passphrase prompt is a callable too: Enroll calls it only without a key file, and refuses
  // earlier when standard input is no terminal.
  const diskwarden::luks::Context ctx{
      server,
      std::cout,
      std::cerr,
      run_dir,
      WorkingDirectory(),
      ::isatty(STDIN_FILENO) == 1,
      [] { return diskwarden::luks::AskPassphrase("Enter any existing passphrase: "); },
      diskwarden::luks::PathHoldsRootFileSystem,
      crypttab};
  return diskwarden::luks::RunLuks(ctx, args);
}
