/*
 * Checks the option and role parsers, the generated configuration and the choice of address, along
 * with the duration parsers, by comparing exact values and full error messages. Tables of cases
 * run through one function each, with a trace that names the case in hand when it fails. Paths and
 * addresses are only strings to the option tests, so the files they name need not exist. Rewording
 * an error message in the code means changing it here too.
 */
#include "tools/baosim/options.h"

#include <gtest/gtest.h>

#include "tools/baosim/go_duration.h"

namespace diskwarden::baosim {
namespace {

// Mixes "--flag value" with "--flag=value" so that both ways of taking a value run in one command
// line, and uses values unlike the defaults, such as port 0 against 8200.
TEST(BaosimOptionsTest, ParsesEveryFlag) {
  auto o = ParseOptions({"--host",
                         "::1",
                         "--port=0",
                         "--tls-cert",
                         "c.pem",
                         "--tls-key=k.pem",
                         "--gzip",
                         "--port-file",
                         "pf",
                         "--role",
                         "rid:sec:ret",
                         "--role",
                         "open:",
                         "--namespace",
                         "/team1/",
                         "--namespace=team2/sub",
                         "--token-ttl",
                         "60",
                         "--admin-token",
                         "adm",
                         "--write-config",
                         "dw.toml",
                         "--addr",
                         "https://bao:8200",
                         "--ca-cert",
                         "ca.pem",
                         "--config-namespace",
                         "team1"});
  ASSERT_TRUE(o.ok()) << o.error().message();
  EXPECT_EQ(o->listen.host, "::1");
  EXPECT_EQ(o->listen.port, 0);
  EXPECT_EQ(o->listen.tls_cert, "c.pem");
  EXPECT_EQ(o->listen.tls_key, "k.pem");
  EXPECT_TRUE(o->listen.gzip);
  EXPECT_EQ(o->port_file, "pf");
  ASSERT_EQ(o->roles.size(), 2u);
  EXPECT_EQ(o->roles[0].role_id, "rid");
  // Only the first colon splits, so the second belongs to the secret.
  EXPECT_EQ(o->roles[0].secret_id, "sec:ret");
  EXPECT_EQ(o->roles[1].secret_id, "");
  EXPECT_EQ(o->namespaces, (std::vector<std::string>{"team1", "team2/sub"}));
  EXPECT_EQ(o->token_ttl, 60);
  EXPECT_EQ(o->admin_token, "adm");
  EXPECT_EQ(o->write_config, "dw.toml");
  EXPECT_EQ(o->config_addr, "https://bao:8200");
  EXPECT_EQ(o->ca_cert, "ca.pem");
  EXPECT_EQ(o->config_namespace, "team1");
  EXPECT_FALSE(o->print_config);

  // With no arguments the defaults of Options and ListenOptions come through, the same ones
  // UsageText states.
  auto defaults = ParseOptions({});
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->listen.host, "127.0.0.1");
  EXPECT_EQ(defaults->listen.port, 8200);
  EXPECT_EQ(defaults->token_ttl, 2764800);
  EXPECT_FALSE(defaults->listen.gzip);
}

TEST(BaosimOptionsTest, RefusesBadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // "serve" shows that arguments without dashes are refused too. "--port" lacks a value while
  // "--unix=" has an empty one, and both get the same kind of message. The lone --tls-cert and the
  // two admin token flags fail only after the whole line is read.
  const Case cases[] = {
      {{"--bogus"}, "unknown flag \"--bogus\""},
      {{"serve"}, "unknown flag \"serve\""},
      {{"--port"}, "--port needs a value"},
      {{"--port", "http"}, "--port: not a number: \"http\""},
      {{"--port", "70000"}, "--port: out of range: 70000"},
      {{"--role", "no-colon"}, "--role wants ROLE_ID:SECRET_ID"},
      {{"--role", ":secret"}, "--role wants ROLE_ID:SECRET_ID"},
      {{"--namespace", "root"}, "--namespace: the root namespace always exists"},
      {{"--tls-cert", "c.pem"}, "--tls-cert and --tls-key go together"},
      {{"--help=yes"}, "--help takes no value"},
      {{"--token-ttl", "0"}, "--token-ttl: must be at least 1"},
      {{"--unix="}, "--unix needs a value"},
      {{"--admin-token", "a", "--admin-token-file", "f"},
       "--admin-token and --admin-token-file exclude each other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto o = ParseOptions(c.args);
    // ASSERT leaves the test at once, because error() is read next; the cases after a failing one
    // do not run then.
    ASSERT_FALSE(o.ok());
    EXPECT_EQ(o.error().message(), c.error);
  }
}

TEST(BaosimOptionsTest, RolesFile) {
  // One text holds a comment, a blank line, indentation, tabs and a CRLF ending. The first role
  // gets the default name, and "-" must come out as an empty secret.
  auto roles = ParseRolesFile("# role secret name\n\n  r1 s1\nr2\t-\tbackup\r\n");
  ASSERT_TRUE(roles.ok()) << roles.error().message();
  ASSERT_EQ(roles->size(), 2u);
  EXPECT_EQ((*roles)[0].name, "diskwarden");
  EXPECT_EQ((*roles)[0].secret_id, "s1");
  EXPECT_EQ((*roles)[1].name, "backup");
  EXPECT_EQ((*roles)[1].secret_id, "");
  auto bad = ParseRolesFile("r1 s1\nonly-one\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "line 2: want ROLE_ID SECRET_ID [NAME [POLICY_FILE]]");
}

TEST(BaosimOptionsTest, ConfigurationText) {
  RoleSpec role{"dw", "rid-1", "s\"e\\c\x01"};
  EXPECT_EQ(ConfigToml("https://127.0.0.1:8200", "/tmp/ca.pem", "team1", role),
            "# diskwarden configuration for a baosim server\n"
            "vault_addr = \"https://127.0.0.1:8200\"\n"
            "vault_ca_cert = \"/tmp/ca.pem\"\n"
            "namespace = \"team1\"\n"
            "app_role_id = \"rid-1\"\n"
            "app_role_secret_id = \"s\\\"e\\\\c\\u0001\"\n");
  // An empty certificate path must drop the key altogether, not write an empty value.
  EXPECT_EQ(ConfigToml("unix:///run/b.sock", "", "", role).find("vault_ca_cert"),
            std::string::npos);

  struct Case {
    std::vector<std::string> args;
    std::string addr;  // "" = refused
  };
  // The --addr case also passes port 0, which is refused on its own, so it proves that the given
  // address is looked at first.
  const Case cases[] = {
      {{}, "http://127.0.0.1:8200"},
      {{"--port", "9000", "--tls-cert", "c", "--tls-key", "k"}, "https://127.0.0.1:9000"},
      {{"--host", "::1", "--port", "9000"}, "http://[::1]:9000"},
      {{"--unix", "/run/b.sock"}, "unix:///run/b.sock"},
      {{"--port", "0", "--addr", "http://bao:1"}, "http://bao:1"},
      {{"--port", "0"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    auto o = ParseOptions(c.args);
    // Port 0 is valid for ParseOptions; the refusal must come from StaticAddress.
    ASSERT_TRUE(o.ok());
    auto addr = StaticAddress(*o);
    if (c.addr.empty()) {
      ASSERT_FALSE(addr.ok());
      EXPECT_EQ(addr.error().message(), "--print-config needs --addr or a fixed --port");
    } else {
      ASSERT_TRUE(addr.ok());
      EXPECT_EQ(*addr, c.addr);
    }
  }
}

TEST(BaosimGoDurationTest, ParsesAsTheServerRuntimeDoes) {
  struct Case {
    const char* text;
    int64_t nanos;
    const char* error;  // nullptr = accepted
  };
  // 1h30m is 5400 s, hence 5400000000000 ns, and \xC2\xB5 is the UTF-8 micro sign. A bare 0 needs
  // no unit but 5 does, and 9999999999h, about 3.6e22 ns, does not fit int64_t.
  const Case cases[] = {
      {"0", 0, nullptr},
      {"1h30m", 5400000000000, nullptr},
      {"1.5s", 1500000000, nullptr},
      {"-300ms", -300000000, nullptr},
      {"+2us", 2000, nullptr},
      {"1\xC2\xB5s", 1000, nullptr},
      {".5m", 30000000000, nullptr},
      {"", 0, "time: invalid duration \"\""},
      {"s", 0, "time: invalid duration \"s\""},
      {"5", 0, "time: missing unit in duration \"5\""},
      {"5d", 0, "time: unknown unit \"d\" in duration \"5d\""},
      {"9999999999h", 0, "time: invalid duration \"9999999999h\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = ParseGoDuration(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(d.ok()) << d.error().message();
      EXPECT_EQ(*d, c.nanos);
    } else {
      ASSERT_FALSE(d.ok());
      EXPECT_EQ(d.error().message(), c.error);
    }
  }
  // Unlike ParseGoDuration above, ParseDurationSeconds takes a bare number, as seconds, and the
  // unit d: 2 * 86400 = 172800. A fraction of a second is cut off, so 1500ms gives 1.
  EXPECT_EQ(*ParseDurationSeconds("90"), 90);
  EXPECT_EQ(*ParseDurationSeconds("2d"), 172800);
  EXPECT_EQ(*ParseDurationSeconds("1500ms"), 1);
  EXPECT_EQ(ParseDurationSeconds("99999999999999999999").error().message(),
            "strconv.ParseInt: parsing \"99999999999999999999\": value out of range");
}

}  // namespace
}  // namespace diskwarden::baosim
