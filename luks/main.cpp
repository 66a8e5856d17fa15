// diskwarden-luks: enrols, re-keys and checks LUKS volumes whose key diskwarden keeps.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "internal/utils/env.h"
#include "internal/utils/hardening.h"
#include "internal/utils/platform.h"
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

  diskwarden::luks::OpsKeyServer server(diskwarden::Platform::Real());
  const diskwarden::luks::Context ctx{
      server, std::cout, std::cerr, run_dir, WorkingDirectory(), ::isatty(STDIN_FILENO) == 1, [] {
        return diskwarden::luks::AskPassphrase("Enter any existing passphrase: ");
      }};
  return diskwarden::luks::RunLuks(ctx, args);
}
