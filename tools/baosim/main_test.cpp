// The baosim program itself: flags, the ready line, the files it writes, and a clean stop.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "tools/baosim/testing/test_support.h"

extern char** environ;

namespace diskwarden::baosim {
namespace {

// The program is built beside this test.
std::string BinaryPath() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "baosim").string();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A running baosim with its standard output and error on pipes.
class Process {
 public:
  explicit Process(const std::vector<std::string>& args) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<std::string> full = {BinaryPath()};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, full[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Process() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  // One line of standard output, waiting at most 10 s.
  std::string ReadLine() {
    std::string line;
    char c = 0;
    for (;;) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0 || read(out_, &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
  }
  std::string RestOf(bool error_stream) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(error_stream ? err_ : out_, buf, sizeof(buf))) > 0) {
      text.append(buf, static_cast<size_t>(n));
    }
    return text;
  }
  void Signal(int sig) { kill(pid_, sig); }
  // The exit status, waiting at most 10 s; -1 if it did not end.
  int Wait() {
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

class BaosimMainTest : public ::testing::Test {
 protected:
  BaosimMainTest() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "baosim-main-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
  }
  ~BaosimMainTest() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(BaosimMainTest, ServesUntilSigtermAndWritesItsFiles) {
  std::string port_file = dir_ + "/port";
  std::string config = dir_ + "/dw.toml";
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    Process p({"--port", "0", "--port-file", port_file, "--role", "rid-1:very-secret-id",
               "--write-config", config, "--admin-token", "adm"});
    std::string ready = p.ReadLine();
    std::string port = ReadAll(port_file);
    ASSERT_FALSE(port.empty());
    EXPECT_EQ(ready, "baosim listening on http://127.0.0.1:" + port.substr(0, port.size() - 1));
    EXPECT_EQ(ReadAll(config),
              "# diskwarden configuration for a baosim server\n"
              "vault_addr = \"http://127.0.0.1:" + port.substr(0, port.size() - 1) + "\"\n"
              "app_role_id = \"rid-1\"\n"
              "app_role_secret_id = \"very-secret-id\"\n");
    struct stat st {};
    ASSERT_EQ(stat(config.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    httplib::Client cli("127.0.0.1", std::stoi(port));
    auto login = cli.Put("/v1/auth/approle/login",
                         R"({"role_id":"rid-1","secret_id":"very-secret-id"})", "application/json");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200);
    std::string token = test::Member(login->body, "client_token");
    p.Signal(sig);
    EXPECT_EQ(p.Wait(), 0);
    std::string rest = p.RestOf(false) + p.RestOf(true);
    EXPECT_EQ(rest, "");  // nothing more, and so no secret, on either stream
    EXPECT_EQ(ready.find("very-secret-id"), std::string::npos);
    EXPECT_EQ(ready.find(token), std::string::npos);
  }
}

TEST_F(BaosimMainTest, PrintsAConfigurationAndExplainsBadFlags) {
  Process print({"--print-config", "--port", "8300", "--tls-cert", "/etc/c.pem", "--tls-key",
                 "/etc/k.pem", "--role", "rid:sid", "--config-namespace", "team1"});
  EXPECT_EQ(print.Wait(), 0);
  EXPECT_EQ(print.RestOf(false),
            "# diskwarden configuration for a baosim server\n"
            "vault_addr = \"https://127.0.0.1:8300\"\n"
            "vault_ca_cert = \"/etc/c.pem\"\n"
            "namespace = \"team1\"\n"
            "app_role_id = \"rid\"\n"
            "app_role_secret_id = \"sid\"\n");

  Process bad({"--port", "x"});
  EXPECT_EQ(bad.Wait(), 2);
  EXPECT_EQ(bad.RestOf(true), "baosim: --port: not a number: \"x\"\nTry 'baosim --help'.\n");

  std::string roles = dir_ + "/roles";
  std::ofstream(roles) << "r1\n";
  Process bad_file({"--roles-file", roles});
  EXPECT_EQ(bad_file.Wait(), 2);
  EXPECT_EQ(bad_file.RestOf(true),
            "baosim: " + roles + ": line 1: want ROLE_ID SECRET_ID [NAME]\n");

  Process help({"--help"});
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_EQ(help.RestOf(false).rfind("Usage: baosim [flags]\n", 0), 0u);
}

TEST_F(BaosimMainTest, ReportsAPortInUse) {
  Process first({"--port", "0", "--port-file", dir_ + "/port"});
  ASSERT_FALSE(first.ReadLine().empty());
  std::string port = ReadAll(dir_ + "/port");
  port.pop_back();
  Process second({"--port", port});
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_EQ(second.RestOf(true), "baosim: could not listen on 127.0.0.1:" + port + "\n");
}

}  // namespace
}  // namespace diskwarden::baosim
