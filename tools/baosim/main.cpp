// baosim: serves the simulator until SIGTERM or SIGINT.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/baosim/http_server.h"
#include "tools/baosim/options.h"
#include "tools/baosim/simulator.h"

namespace {

using diskwarden::Error;
using diskwarden::Result;
using diskwarden::Status;
namespace bs = diskwarden::baosim;

// Writes through a temporary file and a rename, so a reader never sees half a file.
Status WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode) {
  // The temporary file sits beside the target, so the rename stays within one directory.
  std::string tmp = path + ".tmp." + std::to_string(getpid());
  unlink(tmp.c_str());  // a leftover could carry a wider mode
  // The mode applies only when open creates the file, and O_EXCL makes open fail if the name has
  // appeared again since the unlink.
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Error("could not write " + path + ": " + std::strerror(errno));
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close comes first in the expression so that the descriptor is released even after a failed or
  // short write.
  ok = (close(fd) == 0) && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return Error("could not write " + path);
  }
  return {};
}

int Fail(const std::string& message, int status) {
  std::fprintf(stderr, "baosim: %s\n", message.c_str());
  return status;
}

// Returns 2 for bad options or input files, 1 when the server or an output file fails, and 0 for a
// normal stop, --help or --print-config.
int Run(int argc, char** argv) {
  auto parsed = bs::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed) return Fail(parsed.error().message() + "\nTry 'baosim --help'.", 2);
  bs::Options options = std::move(*parsed);
  if (options.help) {
    std::fputs(bs::UsageText().c_str(), stdout);
    return 0;
  }
  if (!options.roles_file.empty()) {
    auto text = bs::ReadTextFile(options.roles_file);
    if (!text) return Fail(text.error().message(), 2);
    auto roles = bs::ParseRolesFile(*text);
    if (!roles) return Fail(options.roles_file + ": " + roles.error().message(), 2);
    if (Status s = bs::LoadRolePolicies(*roles, options.roles_file); !s) {
      return Fail(s.error().message(), 2);
    }
    // Roles from the file go after those already in the options, which decides which role is
    // options.roles[0] and so ends up in the configuration.
    options.roles.insert(options.roles.end(), roles->begin(), roles->end());
  }
  if (!options.admin_token_file.empty()) {
    auto text = bs::ReadTextFile(options.admin_token_file);
    if (!text) return Fail(text.error().message(), 2);
    std::string token = *text;
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
    if (token.empty()) return Fail(options.admin_token_file + ": empty admin token", 2);
    options.admin_token = token;
  }
  // Without a CA of its own, the configuration gets the server's certificate as the one to trust.
  std::string ca_cert = options.ca_cert.empty() ? options.listen.tls_cert : options.ca_cert;
  // No server runs in this mode, so the address must follow from the options alone, and a role
  // must be given because the random one made further down is new on each run.
  if (options.print_config) {
    if (options.roles.empty()) return Fail("--print-config needs --role or --roles-file", 2);
    auto addr = bs::StaticAddress(options);
    if (!addr) return Fail(addr.error().message(), 2);
    std::fputs(bs::ConfigToml(*addr, ca_cert, options.config_namespace, options.roles[0]).c_str(),
               stdout);
    return 0;
  }

  bs::OpenSslRandom random;
  bs::SystemClock clock;
  if (options.roles.empty()) {
    options.roles.push_back({"diskwarden", bs::RandomUuid(random), bs::RandomUuid(random)});
  }
  bs::RoleSpec first_role = options.roles[0];

  // Signals are taken by sigtimedwait below; every thread started from here on blocks them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Must come before HttpServer::Start, since new threads inherit the mask; an unblocked SIGTERM
  // would by default end the process without Stop.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  bs::SimulatorConfig config;
  config.model.roles = options.roles;
  config.model.namespaces = options.namespaces;
  config.model.token_ttl_seconds = options.token_ttl;
  config.admin_token = options.admin_token;
  // `random`, `clock` and `sim` are declared before `server` and so destroyed after it, which
  // matters because the server is handed `sim` by reference.
  bs::Simulator sim(std::move(config), random, clock);
  auto server = bs::HttpServer::Start(options.listen, sim);
  if (!server) return Fail(server.error().message(), 1);
  std::string addr = (*server)->address();
  // The configuration first: a test that waits for the port file may read it at once.
  if (!options.write_config.empty()) {
    std::string text = bs::ConfigToml(options.config_addr.empty() ? addr : options.config_addr,
                                      ca_cert, options.config_namespace, first_role);
    Status s = WriteFileAtomically(options.write_config, text, 0600);
    if (!s) return Fail(s.error().message(), 1);
  }
  if (!options.port_file.empty()) {
    Status s =
        WriteFileAtomically(options.port_file, std::to_string((*server)->port()) + "\n", 0644);
    if (!s) return Fail(s.error().message(), 1);
  }
  std::printf("baosim listening on %s\n", addr.c_str());
  // Into a pipe or file stdout is normally fully buffered, so without the flush a waiting reader
  // would not see the line.
  std::fflush(stdout);

  timespec tick{0, 200 * 1000 * 1000};
  while ((*server)->running()) {
    // A timeout returns -1 and the loop goes on, so a server that stopped by itself is noticed
    // within about 200 ms.
    int sig = sigtimedwait(&stop_signals, nullptr, &tick);
    if (sig == SIGTERM || sig == SIGINT) break;
  }
  // Read before Stop, because running() is false afterwards and a normal exit would look like a
  // failure.
  bool failed = !(*server)->running();
  (*server)->Stop();
  if (failed) return Fail("the listening socket failed", 1);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
