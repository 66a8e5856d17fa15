#include "internal/utils/bao/client.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/utils/testing/platform_builder.h"
#include "tests/support/certificates.h"
#include "tests/support/temp_dir.h"

namespace diskwarden::bao {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;
constexpr const char* kPrefix = "error encountered setting up default configuration: ";

std::shared_ptr<const ClientSettings> Settings(std::string address = "https://127.0.0.1:8200") {
  auto s = std::make_shared<ClientSettings>();
  s->address = std::move(address);
  s->http_client = std::make_shared<HttpClient>(TransportConfig{});
  return s;
}

Result<std::unique_ptr<Client>> Make(Vars vars, std::string address = "https://127.0.0.1:8200") {
  return Client::Create(
      Settings(std::move(address)),
      test::PlatformBuilder().Env(std::make_shared<test::MapEnv>(std::move(vars))).Build());
}

// The text client creation fails with, or "" when it succeeds.
std::string CreationError(Vars vars) {
  auto c = Make(std::move(vars));
  return c.ok() ? "" : c.error().message();
}

TEST(ClientCreationTest, MalformedEnvironmentValues) {
  const struct {
    const char* label;
    Vars env;
    std::string want;  // after the prefix; "" when creation succeeds
  } cases[] = {
      {"retries not a number", {{"BAO_MAX_RETRIES", "abc"}}, R"(parsing "abc": invalid syntax)"},
      {"retries quoted", {{"BAO_MAX_RETRIES", "1 2\""}}, R"(parsing "1 2\"": invalid syntax)"},
      {"retries too large",
       {{"BAO_MAX_RETRIES", "9223372036854775808"}},
       R"(parsing "9223372036854775808": value out of range)"},
      {"retries negative",
       {{"BAO_MAX_RETRIES", "-1"}},
       "error parsing int value; out of range [0 to 9223372036854775807]: -1"},
      {"retries negative, zeros",
       {{"BAO_MAX_RETRIES", "-007"}},
       "error parsing int value; out of range [0 to 9223372036854775807]: -7"},
      {"retries 10", {{"BAO_MAX_RETRIES", "10"}}, ""},
      {"retries largest", {{"BAO_MAX_RETRIES", "+9223372036854775807"}}, ""},
      {"rate word",
       {{"BAO_RATE_LIMIT", "fast"}},
       "BAO_RATE_LIMIT was provided but incorrectly formatted"},
      {"rate empty burst",
       {{"BAO_RATE_LIMIT", "10:"}},
       "BAO_RATE_LIMIT was provided but incorrectly formatted"},
      {"rate no number",
       {{"BAO_RATE_LIMIT", ":5"}},
       "BAO_RATE_LIMIT was provided but incorrectly formatted"},
      {"rate burst", {{"BAO_RATE_LIMIT", "10.5:3"}}, ""},
      {"rate alone", {{"BAO_RATE_LIMIT", "2e1"}}, ""},
      {"timeout unit", {{"BAO_CLIENT_TIMEOUT", "5x"}}, R"(could not parse "BAO_CLIENT_TIMEOUT")"},
      {"timeout no unit after part",
       {{"BAO_CLIENT_TIMEOUT", "1h30"}},
       R"(could not parse "BAO_CLIENT_TIMEOUT")"},
      {"timeout unit alone",
       {{"BAO_CLIENT_TIMEOUT", "s"}},
       R"(could not parse "BAO_CLIENT_TIMEOUT")"},
      {"timeout overflow",
       {{"BAO_CLIENT_TIMEOUT", "9999999999h"}},
       R"(could not parse "BAO_CLIENT_TIMEOUT")"},
      {"timeout seconds", {{"BAO_CLIENT_TIMEOUT", "5"}}, ""},
      {"timeout days", {{"BAO_CLIENT_TIMEOUT", "2d"}}, ""},
      {"timeout duration", {{"BAO_CLIENT_TIMEOUT", "1m30s"}}, ""},
      {"timeout fraction", {{"BAO_CLIENT_TIMEOUT", " 1.5h "}}, ""},
      {"timeout small units", {{"BAO_CLIENT_TIMEOUT", "1ms500us20ns"}}, ""},
      {"skip verify yes", {{"BAO_SKIP_VERIFY", "yes"}}, "could not parse BAO_SKIP_VERIFY"},
      {"skip verify true", {{"BAO_SKIP_VERIFY", "true"}}, ""},
      {"srv lookup", {{"BAO_SRV_LOOKUP", "2"}}, "could not parse BAO_SRV_LOOKUP"},
      {"redirects", {{"BAO_DISABLE_REDIRECTS", "no"}}, "could not parse BAO_DISABLE_REDIRECTS"},
      {"cert without key",
       {{"BAO_CLIENT_CERT", "/c.pem"}},
       "both client cert and client key must be provided"},
      {"key without cert",
       {{"VAULT_CLIENT_KEY", "/k.pem"}},
       "both client cert and client key must be provided"},
      {"ca file missing",
       {{"BAO_CACERT", "/nonexistent/ca.pem"}},
       "Error loading CA File: open /nonexistent/ca.pem: no such file or directory"},
      {"ca bytes", {{"BAO_CACERT_BYTES", "not pem"}}, "Error appending CA: Couldn't parse PEM"},
      {"ca path missing",
       {{"BAO_CAPATH", "/nonexistent/dir"}},
       "lstat /nonexistent/dir: no such file or directory"},
      {"proxy without scheme",
       {{"BAO_PROXY_ADDR", "127.0.0.1:3128"}},
       R"(parse "127.0.0.1:3128": first path segment in URL cannot contain colon)"},
      {"http proxy", {{"BAO_HTTP_PROXY", ":3128"}}, R"(parse ":3128": missing protocol scheme)"},
      {"proxy address wins", {{"BAO_PROXY_ADDR", "http://p:1"}, {"BAO_HTTP_PROXY", ":3128"}}, ""},
      // Values that can never be malformed, and empty values.
      {"addresses ignored", {{"BAO_ADDR", ":x"}, {"BAO_AGENT_ADDR", ":x"}}, ""},
      {"empty values", {{"BAO_MAX_RETRIES", ""}, {"BAO_SKIP_VERIFY", ""}, {"BAO_CACERT", ""}}, ""},
      // The order of the checks decides which failure is reported.
      {"first row first",
       {{"BAO_SKIP_VERIFY", "yes"}, {"BAO_MAX_RETRIES", "x"}},
       R"(parsing "x": invalid syntax)"},
      {"bools before certs",
       {{"BAO_CACERT", "/nonexistent"}, {"BAO_DISABLE_REDIRECTS", "x"}},
       "could not parse BAO_DISABLE_REDIRECTS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(CreationError(c.env), c.want.empty() ? "" : kPrefix + c.want);
  }
}

TEST(ClientCreationTest, VaultFallbacks) {
  const struct {
    const char* label;
    Vars env;
    std::string want;
  } cases[] = {
      {"VAULT_ name read", {{"VAULT_SKIP_VERIFY", "yes"}}, "could not parse BAO_SKIP_VERIFY"},
      {"BAO_ name wins", {{"BAO_SKIP_VERIFY", "true"}, {"VAULT_SKIP_VERIFY", "yes"}}, ""},
      {"empty BAO_ hides", {{"BAO_SKIP_VERIFY", ""}, {"VAULT_SKIP_VERIFY", "yes"}}, ""},
      {"VAULT_CACERT",
       {{"VAULT_CACERT", "/nonexistent"}},
       "Error loading CA File: open /nonexistent: no such file or directory"},
      {"VAULT_MAX_RETRIES",
       {{"VAULT_MAX_RETRIES", "-2"}},
       "error parsing int value; out of range [0 to 9223372036854775807]: -2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(CreationError(c.env), c.want.empty() ? "" : kPrefix + c.want);
  }
}

TEST(ClientCreationTest, WrapKeepsCause) {
  auto c = Make({{"BAO_SKIP_VERIFY", "yes"}});
  ASSERT_FALSE(c.ok());
  ASSERT_NE(c.error().cause(), nullptr);
  EXPECT_EQ(c.error().cause()->message(), "could not parse BAO_SKIP_VERIFY");
}

TEST(ClientCreationTest, AddressErrorUnchangedAndAfterEnvironment) {
  auto bad = Make({}, "127.0.0.1:8200");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(),
            R"(parse "127.0.0.1:8200": first path segment in URL cannot contain colon)");
  auto both = Make({{"BAO_SKIP_VERIFY", "yes"}}, "127.0.0.1:8200");
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error().message(), std::string(kPrefix) + "could not parse BAO_SKIP_VERIFY");
}

TEST(ClientCreationTest, StateAfterCreation) {
  auto c = Make({{"BAO_ADDR", "http://elsewhere:1"}}, "https://u:pw@127.0.0.1:8200/prefix");
  ASSERT_TRUE(c.ok()) << c.error().message();
  Client::RequestState st = (*c)->Snapshot();
  EXPECT_EQ(st.address.scheme, "https");
  EXPECT_EQ(st.address.host, "127.0.0.1:8200");
  EXPECT_EQ(st.address.path, "/prefix");
  EXPECT_EQ(st.address.user, "u");
  EXPECT_EQ(st.address.password, "pw");
  EXPECT_EQ(st.token, "");
  EXPECT_EQ(st.headers, (std::map<std::string, std::string>{{"X-Vault-Request", "true"}}));
  ASSERT_NE(st.settings, nullptr);
  EXPECT_EQ(st.settings->address, "https://u:pw@127.0.0.1:8200/prefix");
}

TEST(ClientCreationTest, TokenAndNamespaceFromEnvironment) {
  const struct {
    const char* label;
    Vars env;
    std::string token;
    std::optional<std::string> ns;
  } cases[] = {
      {"BAO_", {{"BAO_TOKEN", "t1"}, {"BAO_NAMESPACE", "ns1"}}, "t1", "ns1"},
      {"VAULT_", {{"VAULT_TOKEN", "t2"}, {"VAULT_NAMESPACE", "ns2"}}, "t2", "ns2"},
      {"BAO_ first", {{"BAO_TOKEN", "t1"}, {"VAULT_TOKEN", "t2"}}, "t1", std::nullopt},
      {"empty BAO_ hides",
       {{"BAO_TOKEN", ""}, {"VAULT_TOKEN", "t2"}, {"BAO_NAMESPACE", ""}, {"VAULT_NAMESPACE", "n"}},
       "",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto client = Make(c.env);
    ASSERT_TRUE(client.ok()) << client.error().message();
    Client::RequestState st = (*client)->Snapshot();
    EXPECT_EQ(st.token, c.token);
    auto it = st.headers.find("X-Vault-Namespace");
    EXPECT_EQ(it == st.headers.end() ? std::nullopt : std::optional(it->second), c.ns);
    EXPECT_EQ(st.headers.at("X-Vault-Request"), "true");
  }
}

TEST(ClientCreationTest, Setters) {
  auto c = Make({{"BAO_TOKEN", "env-token"}, {"BAO_NAMESPACE", "env-ns"}});
  ASSERT_TRUE(c.ok());
  (*c)->SetToken("login-token");
  (*c)->SetNamespace("");  // an empty namespace replaces the environment's
  Client::RequestState st = (*c)->Snapshot();
  EXPECT_EQ(st.token, "login-token");
  EXPECT_EQ(st.headers, (std::map<std::string, std::string>{{"X-Vault-Namespace", ""},
                                                            {"X-Vault-Request", "true"}}));
}

class TlsEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(test::MakeCa(dir_, "ca"));
    ASSERT_TRUE(test::MakeCa(dir_, "other"));
  }
  std::string File(const std::string& name) { return dir_.File(name); }

  test::TempDir dir_;
};

TEST_F(TlsEnvironmentTest, ClientKeyPair) {
  std::string cert = File("ca.pem");
  std::string key = File("ca.key");
  std::string empty = dir_.Write("empty.pem", "");
  const struct {
    const char* label;
    std::string cert, key, want;
  } cases[] = {
      {"pair", cert, key, ""},
      {"cert and key in one file",
       dir_.Write("both.pem", test::ReadWholeFile(cert) + test::ReadWholeFile(key)),
       File("both.pem"), ""},
      {"mismatch", cert, File("other.key"),
       "private key in " + File("other.key") + " does not match certificate in " + cert},
      {"no certificate", key, key, "no certificate found in " + key},
      {"no key", cert, cert, "no private key found in " + cert},
      {"empty key file", cert, empty, "no private key found in " + empty},
      {"missing cert", File("nope.pem"), key,
       "open " + File("nope.pem") + ": no such file or directory"},
      {"missing key", cert, File("nope.key"),
       "open " + File("nope.key") + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(CreationError({{"BAO_CLIENT_CERT", c.cert}, {"VAULT_CLIENT_KEY", c.key}}),
              c.want.empty() ? "" : kPrefix + c.want);
  }
}

TEST_F(TlsEnvironmentTest, EncryptedKeyDoesNotPrompt) {
  ASSERT_TRUE(test::Openssl(dir_, {"pkey", "-in", File("ca.key"), "-aes256", "-passout", "pass:pw",
                                   "-out", File("enc.key")}));
  EXPECT_EQ(
      CreationError({{"BAO_CLIENT_CERT", File("ca.pem")}, {"BAO_CLIENT_KEY", File("enc.key")}}),
      kPrefix + ("no private key found in " + File("enc.key")));
}

TEST_F(TlsEnvironmentTest, CaVariables) {
  std::string key_only = File("ca.key");
  std::string good = test::ReadWholeFile(File("ca.pem"));
  std::string capath = dir_.path() + "/capath";
  std::filesystem::create_directories(capath + "/sub");
  dir_.Write("capath/a.pem", good);
  dir_.Write("capath/notes.txt", "no certificate here");
  dir_.Write("capath/sub/b.pem", good);
  std::string bad_capath = dir_.path() + "/bad";
  std::filesystem::create_directories(bad_capath);
  std::filesystem::create_symlink(bad_capath + "/gone", bad_capath + "/dangling.pem");
  std::filesystem::create_directory_symlink(capath, dir_.path() + "/capath-link");

  const struct {
    const char* label;
    Vars env;
    std::string want;
  } cases[] = {
      {"ca file", {{"BAO_CACERT", File("ca.pem")}}, ""},
      {"ca file without certificate",
       {{"BAO_CACERT", key_only}},
       "Error loading CA File: Couldn't parse PEM in: " + key_only},
      {"ca file is a directory",
       {{"BAO_CACERT", capath}},
       "Error loading CA File: read " + capath + ": is a directory"},
      {"ca bytes", {{"BAO_CACERT_BYTES", good}}, ""},
      {"ca bytes, key only",
       {{"VAULT_CACERT_BYTES", test::ReadWholeFile(key_only)}},
       "Error appending CA: Couldn't parse PEM"},
      {"ca path tree", {{"BAO_CAPATH", capath}}, ""},
      {"ca path through a link", {{"BAO_CAPATH", dir_.path() + "/capath-link"}}, ""},
      {"ca path single file", {{"BAO_CAPATH", File("ca.pem")}}, ""},
      {"ca path unreadable file",
       {{"BAO_CAPATH", bad_capath}},
       "Error loading file from CAPath: open " + bad_capath +
           "/dangling.pem: no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(CreationError(c.env), c.want.empty() ? "" : kPrefix + c.want);
  }
}

}  // namespace
}  // namespace diskwarden::bao
