// The baosim program itself: flags, the ready line, the files it writes, and a clean stop.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tools/baosim/testing/test_support.h"

namespace diskwarden::baosim {
namespace {

using test::ReadWholeFile;

// Limit on each wait for the ready line, so that a program that never prints one fails the test
// instead of hanging it.
constexpr auto kLineLimit = std::chrono::seconds(10);

// The program is built beside this test.
std::vector<std::string> BaosimArgv(const std::vector<std::string>& args) {
  // The path comes from the running test's own /proc link, so the working directory does not
  // matter. read_symlink throws if the link cannot be read.
  std::vector<std::string> argv = {
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "baosim").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// For tests that need the server alive while they talk to it. The caller waits for the ready line
// before using the port or the files.
std::unique_ptr<test::ToolProcess> StartBaosim(const std::vector<std::string>& args) {
  return test::ToolProcess::Start(BaosimArgv(args), {});
}

// For flags that make the program end by itself, since the result holds its exit status and both
// whole streams.
test::RunResult RunBaosim(const std::vector<std::string>& args) {
  return test::RunTool(BaosimArgv(args), {});
}

// gtest builds a new fixture for each test, so no test sees files left by another.
class BaosimMainTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_.File(name); }
  test::TempDir dir_;
};

TEST_F(BaosimMainTest, ServesUntilSigtermAndWritesItsFiles) {
  std::string port_file = File("port");
  std::string config = File("dw.toml");
  // The second round finds the port and config files of the first still in place, so it also
  // checks that they are replaced.
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    auto p = StartBaosim({"--port", "0", "--port-file", port_file, "--role", "rid-1:very-secret-id",
                          "--write-config", config, "--admin-token", "adm"});
    ASSERT_TRUE(p);
    // The ready line is awaited first, because the port file is only sure to be written once it
    // appears.
    std::string ready = p->ReadLine(kLineLimit);
    std::string port = ReadWholeFile(port_file);
    ASSERT_FALSE(port.empty());
    // The port file ends in a newline, which substr drops: "8300\n" has size 5 and gives "8300".
    EXPECT_EQ(ready, "baosim listening on http://127.0.0.1:" + port.substr(0, port.size() - 1));
    EXPECT_EQ(ReadWholeFile(config),
              "# diskwarden configuration for a baosim server\n"
              "vault_addr = \"http://127.0.0.1:" +
                  port.substr(0, port.size() - 1) +
                  "\"\n"
                  "app_role_id = \"rid-1\"\n"
                  "app_role_secret_id = \"very-secret-id\"\n");
    struct stat st {};
    ASSERT_EQ(stat(config.c_str(), &st), 0);
    // The configuration holds the secret ID, so only its owner may read it. The mask drops the
    // file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // stoi stops at the newline by itself, so the port needs no trimming here.
    httplib::Client cli("127.0.0.1", std::stoi(port));
    // A real login proves that the role flag took effect, and gives a token to look for in the
    // output below.
    auto login = cli.Put("/v1/auth/approle/login",
                         R"({"role_id":"rid-1","secret_id":"very-secret-id"})", "application/json");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200);
    std::string token = test::Member(login->body, "client_token");
    kill(p->pid(), sig);
    const test::RunResult rest = p->Wait();
    EXPECT_EQ(rest.status, 0);
    EXPECT_EQ(rest.out + rest.err, "");  // nothing more, and so no secret, on either stream
    EXPECT_EQ(ready.find("very-secret-id"), std::string::npos);
    // An empty token would fail here too, as find("") returns 0 and not npos.
    EXPECT_EQ(ready.find(token), std::string::npos);
  }
}

TEST_F(BaosimMainTest, PrintsAConfigurationAndExplainsBadFlags) {
  // The whole result is compared, so this also pins exit status 0 and an empty error stream. The
  // TLS flags turn the address into https, and the role splits at its colon into two settings.
  const test::RunResult print =
      RunBaosim({"--print-config", "--port", "8300", "--tls-cert", "/etc/c.pem", "--tls-key",
                 "/etc/k.pem", "--role", "rid:sid", "--config-namespace", "team1"});
  EXPECT_EQ(print, (test::RunResult{0,
                                    "# diskwarden configuration for a baosim server\n"
                                    "vault_addr = \"https://127.0.0.1:8300\"\n"
                                    "vault_ca_cert = \"/etc/c.pem\"\n"
                                    "namespace = \"team1\"\n"
                                    "app_role_id = \"rid\"\n"
                                    "app_role_secret_id = \"sid\"\n",
                                    ""}));

  // Bad usage exits with 2 and writes to the error stream only; a failure to listen exits with 1.
  EXPECT_EQ(
      RunBaosim({"--port", "x"}),
      (test::RunResult{2, "", "baosim: --port: not a number: \"x\"\nTry 'baosim --help'.\n"}));

  const std::string roles = dir_.Write("roles", "r1\n");
  EXPECT_EQ(
      RunBaosim({"--roles-file", roles}),
      (test::RunResult{
          2, "", "baosim: " + roles + ": line 1: want ROLE_ID SECRET_ID [NAME [POLICY_FILE]]\n"}));

  const test::RunResult help = RunBaosim({"--help"});
  EXPECT_EQ(help.status, 0);
  // rfind from position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(help.out.rfind("Usage: baosim [flags]\n", 0), 0u);
}

// A relative policy path is taken from the roles file's directory; --print-config stops once
// everything was read.
TEST_F(BaosimMainTest, RefusesToStartWithAPolicyItCannotUse) {
  dir_.Write("good.hcl", "path \"transit/keys/*\" {\n  capabilities = [\"read\"]\n}\n");
  dir_.Write("bad.hcl", "# boot\npath \"transit/keys/*\" {\n  capabilities = [\"raed\"]\n}\n");
  struct Case {
    const char* policy;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"good.hcl", 0, ""},
      {"bad.hcl", 2, "baosim: " + File("bad.hcl") + ": line 3: unknown capability \"raed\"\n"},
      {"none.hcl", 2,
       "baosim: could not read " + File("none.hcl") + ": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    // The fields are role ID, secret ID, name and policy file. The policy is a bare file name
    // here, while the expected errors carry its full path. Each case overwrites the same roles
    // file.
    std::string roles = dir_.Write("roles", std::string("rid sid boot ") + c.policy + "\n");
    auto r = RunBaosim({"--roles-file", roles, "--print-config", "--addr", "http://127.0.0.1:1"});
    // Only the status and error stream are compared; the printed configuration is covered by the
    // test above.
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(BaosimMainTest, ReportsAPortInUse) {
  auto first = StartBaosim({"--port", "0", "--port-file", File("port")});
  ASSERT_TRUE(first);
  // Once the ready line is out, the first server holds the port, so the second cannot win a race
  // for it.
  ASSERT_FALSE(first->ReadLine(kLineLimit).empty());
  std::string port = ReadWholeFile(File("port"));
  // Drops the newline that ends the port file.
  port.pop_back();
  // The first server must stay in scope until this returns, or the port could be free again.
  EXPECT_EQ(RunBaosim({"--port", port}),
            (test::RunResult{1, "", "baosim: could not listen on 127.0.0.1:" + port + "\n"}));
}

}  // namespace
}  // namespace diskwarden::baosim
