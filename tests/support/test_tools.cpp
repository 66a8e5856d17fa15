/*
 * Supplies tests with a temporary directory, helper processes, loopback ports and certificates
 * made by openssl. RunProgram and ChildProcess both start programs through one Spawn, the first
 * waiting for the end and the second leaving the program running until its destructor. A typical
 * path takes a port from FreeLoopbackPort, starts a server on it as a ChildProcess and calls
 * WaitForPort before connecting. TestCertificates::Make works through RunProgram and leaves its
 * files and openssl.log in the given TempDir, which must outlive their use.
 */
#include "tests/support/test_tools.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace diskwarden::test {
namespace {

// Starts argv[0] (looked up in PATH) with its output appended to `log`; -1 on failure.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // This must follow the open of descriptor 1, as it copies that descriptor: both streams then
  // share one open file, and O_APPEND keeps earlier programs' output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  // posix_spawnp wants char* but does not change the strings; the pointers stay valid because argv
  // outlives the call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns an error number instead of setting errno, so zero is the only success.
  return rc == 0 ? pid : -1;
}

bool Connects(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/dw-exchange-XXXXXX";
  // On failure path_ stays empty, and the destructor then removes nothing.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

int RunProgram(const std::vector<std::string>& argv, const std::string& log) {
  const pid_t pid = Spawn(argv, log);
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A program ended by a signal has no exit status and gives -1, the same as one that never
  // started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv,
                                                  const std::string& log) {
  const pid_t pid = Spawn(argv, log);
  if (pid < 0) return nullptr;
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

ChildProcess::~ChildProcess() {
  kill(pid_, SIGTERM);
  // 100 rounds of 50 ms give the program about five seconds to act on SIGTERM. With WNOHANG
  // waitpid returns 0 while it still runs and its pid once it has been reaped.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // SIGKILL cannot be caught or ignored, so the wait that follows may block without a limit.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still zero from the initializer, which lets the kernel pick the port; getsockname
  // reads the choice back.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

bool WaitForPort(int port, std::chrono::milliseconds limit) {
  // The steady clock keeps the limit right when the system time is changed during the wait.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (Connects(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TestCertificates TestCertificates::Make(const TempDir& dir, const std::string& extra_host) {
  const std::string log = dir.File("openssl.log");
  const std::string ext = dir.File("server.ext");
  {
    // The inner block closes the stream, so the extensions are on disk before openssl reads them.
    std::ofstream out(ext);
    out << "subjectAltName=DNS:localhost,IP:127.0.0.1"
        << (extra_host.empty() ? "" : ",DNS:" + extra_host) << "\n"
        << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n";
  }
  auto make_ca = [&](const std::string& name) {
    return RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                       "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                       "/CN=diskwarden test " + name, "-keyout", dir.File(name + ".key"), "-out",
                       dir.File(name + ".pem")},
                      log) == 0;
  };
  TestCertificates c;
  // The order matters: signing reads ca.pem, ca.key and server.csr, which earlier steps write. The
  // first failure skips the rest, and c is returned with empty paths.
  const bool ok = make_ca("ca") && make_ca("other-ca") &&
                  RunProgram({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt",
                              "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=localhost",
                              "-keyout", dir.File("server.key"), "-out", dir.File("server.csr")},
                             log) == 0 &&
                  RunProgram({"openssl", "x509", "-req", "-in", dir.File("server.csr"), "-CA",
                              dir.File("ca.pem"), "-CAkey", dir.File("ca.key"), "-CAcreateserial",
                              "-days", "2", "-extfile", ext, "-out", dir.File("server.pem")},
                             log) == 0;
  if (!ok) return c;
  c.ca_pem = dir.File("ca.pem");
  c.server_pem = dir.File("server.pem");
  c.server_key = dir.File("server.key");
  c.other_ca_pem = dir.File("other-ca.pem");
  return c;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace diskwarden::test
