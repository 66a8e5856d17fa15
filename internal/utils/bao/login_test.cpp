// Client set-up with AppRole login, and the revocation guard, against a scripted loopback server.
#include "internal/utils/bao/login.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "internal/utils/bao/exchange.h"
#include "internal/utils/bao/settings.h"
#include "internal/utils/bao/testing/test_client.h"

namespace diskwarden::bao {
namespace {

using test::Answer;
using test::Json;
using test::Recorded;
using test::Reply;

// Pastes the token between raw literals without escaping, so it must hold no character that JSON
// would need escaped.
Reply LoginAnswer(const std::string& token) {
  return Json(200,
              R"({"request_id":"r1","lease_id":"","renewable":false,"lease_duration":0,)"
              R"("data":null,"wrap_info":null,"warnings":null,"auth":{"client_token":")" +
                  token +
                  R"(","accessor":"a1","policies":["default"],"metadata":{"role_name":"dw"},)"
                  R"("lease_duration":1200,"renewable":true,"entity_id":"e1",)"
                  R"("token_type":"service","orphan":true,"mfa_requirement":null,"num_uses":0}})"
                  "\n");
}

using test::CapturingLog;

// Local time two hours east of UTC, so the log line shows local time and not UTC. The fake
// wall clock starts at 2025-04-07 10:00:00 UTC.
class LoginTest : public test::ExchangeFixture {
 protected:
  // In POSIX TZ syntax the offset is what is added to local time to reach UTC, so "DWT-2" lies two
  // hours east. The old value is copied first because setenv may invalidate the pointer from
  // getenv.
  void SetUp() override {
    ExchangeFixture::SetUp();
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    setenv("TZ", "DWT-2", 1);
    tzset();
  }
  // The time zone belongs to the whole process, so it is put back for later tests; a variable that
  // was unset is removed again, not left empty.
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // Takes the address of the current server, so it has to be called after Restart(). The namespace
  // is left for the test to set.
  config::VaultDmcryptConf Conf() const {
    config::VaultDmcryptConf conf;
    conf.VaultAddr = server_->url();
    conf.AppRoleID = "role-1";
    conf.AppRoleSecretID = "secret-1";
    return conf;
  }

  // A test platform over the fixture's time and environment, logging into `log`.
  Platform platform(std::shared_ptr<LogSink> log = std::make_shared<CapturingLog>()) {
    return test::PlatformBuilder().Time(time_).Env(env_).Log(std::move(log)).Build();
  }

  // A fresh server and clock for the next case of a table.
  void Restart() {
    // The new server begins with no recorded requests, so each case can count from zero. The clock
    // is reset through the pointer, which keeps the object that the platforms share.
    server_ = test::LoopbackServer::Start();
    ASSERT_TRUE(server_);
    *time_ = test::FakeTime();
  }

  // The expected error text for one refused request; it too reads the current server's address.
  std::string ApiError(const std::string& method, const std::string& path, int status,
                       const std::string& text) const {
    return "Error making API request.\n\nURL: " + method + " " + Url(path) +
           "\nCode: " + std::to_string(status) + ". Errors:\n\n* " + text;
  }

  // Empty when TZ was not set before the test, which differs from TZ set to "".
  std::optional<std::string> saved_tz_;
};

// An absent field must be sent as null and an empty one as "", and blanks, quotes and line feeds
// must arrive escaped but otherwise untouched.
TEST_F(LoginTest, BodyTakesFieldsAsTheyAre) {
  const struct {
    const char* label;
    std::optional<std::string> role;
    std::optional<std::string> secret;
    const char* body;
  } cases[] = {
      {"both absent", std::nullopt, std::nullopt, R"({"role_id":null,"secret_id":null})"},
      {"both empty", "", "", R"({"role_id":"","secret_id":""})"},
      {"secret absent", "r", std::nullopt, R"({"role_id":"r","secret_id":null})"},
      {"not trimmed", " r\"1 ", "s\\2\n", R"({"role_id":" r\"1 ","secret_id":"s\\2\n"})"},
  };
  server_->SetHandler([](const Recorded&) { return LoginAnswer("s.tok"); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    config::VaultDmcryptConf conf;
    conf.AppRoleID = c.role;
    conf.AppRoleSecretID = c.secret;
    ASSERT_TRUE(AppRoleLogin(client(), conf).ok());
    // One server serves the whole table, so the newest request is the one this case sent.
    const Recorded r = server_->requests().back();
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.target, "/v1/auth/approle/login");
    EXPECT_EQ(r.body, c.body);
  }
}

// The login goes out with the environment's token; the answer's token, even an empty one,
// replaces it for every later request.
TEST_F(LoginTest, TokenOfTheAnswerIsAdopted) {
  env_->Set("BAO_TOKEN", "s.env");
  for (const char* token : {"s.login", ""}) {
    SCOPED_TRACE(token);
    Restart();
    // The second reply is for the read below, which is there to show what token the client carries
    // after the login.
    server_->Script({LoginAnswer(token), Answer(204)});
    auto client = CreateOpenbaoClient(Conf(), platform());
    ASSERT_TRUE(client.ok()) << client.error().message();
    ASSERT_TRUE(Read(**client, "transit/keys/k").ok());
    auto reqs = server_->requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].Header("X-Vault-Token"), "s.env");
    // With an empty token the header is left out altogether, not sent with an empty value, and the
    // environment's token does not come back.
    if (*token) {
      EXPECT_EQ(reqs[1].Header("X-Vault-Token"), token);
    } else {
      EXPECT_EQ(reqs[1].CountHeader("X-Vault-Token"), 0u);
    }
  }
}

// An absent setting leaves the environment's namespace in force, while a configured empty one
// switches the header off. Both the login and the read are checked, so this fails if the namespace
// is set only after the login.
TEST_F(LoginTest, ConfiguredNamespaceReplacesTheEnvironments) {
  env_->Set("BAO_NAMESPACE", "env-ns");
  const struct {
    const char* label;
    std::optional<std::string> configured;
    std::optional<std::string> sent;
  } cases[] = {
      {"not configured", std::nullopt, "env-ns"},
      {"configured empty", "", std::nullopt},
      {"configured", "team1/sub", "team1/sub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Restart();
    server_->Script({LoginAnswer("s.tok"), Answer(204)});
    config::VaultDmcryptConf conf = Conf();
    conf.Namespace = c.configured;
    auto client = CreateOpenbaoClient(conf, platform());
    ASSERT_TRUE(client.ok()) << client.error().message();
    ASSERT_TRUE(Read(**client, "transit/keys/k").ok());
    auto reqs = server_->requests();
    ASSERT_EQ(reqs.size(), 2u);
    for (const Recorded& r : reqs) {
      // An absent header compares equal to an empty optional; the count below also rules out a
      // header sent twice.
      EXPECT_EQ(r.Header("X-Vault-Namespace"), c.sent) << r.target;
      EXPECT_EQ(r.CountHeader("X-Vault-Namespace"), c.sent ? 1u : 0u) << r.target;
    }
  }
}

// The message is the prefix plus the request's error, and that error stays reachable as the cause.
// The single request shows that a 400 is not tried again.
TEST_F(LoginTest, RefusedLoginWrapsTheRequestError) {
  server_->Script({Json(400, "{\"errors\":[\"invalid role or secret ID\"]}\n")});
  auto client = CreateOpenbaoClient(Conf(), platform());
  ASSERT_FALSE(client.ok());
  const std::string api =
      ApiError("PUT", "/v1/auth/approle/login", 400, "invalid role or secret ID");
  EXPECT_EQ(client.error().message(), "approle login failed: " + api);
  ASSERT_NE(client.error().cause(), nullptr);
  EXPECT_EQ(client.error().cause()->message(), api);
  EXPECT_EQ(server_->requests().size(), 1u);
}

// These are successful HTTP answers that carry no token. The error is made on the spot and wraps
// nothing, hence the null cause.
TEST_F(LoginTest, AnswerWithoutAuthBlockIsAnEmptySecret) {
  const struct {
    const char* label;
    Reply reply;
  } cases[] = {
      {"no body", Answer(204)},
      {"data, no auth", Json(200, R"({"request_id":"r","data":{"a":1},"auth":null})")},
      {"warnings only", Json(200, R"({"warnings":["w"]})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Restart();
    server_->Script({c.reply});
    auto client = CreateOpenbaoClient(Conf(), platform());
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().message(), "approle login returned an empty secret");
    EXPECT_EQ(client.error().cause(), nullptr);
    EXPECT_EQ(server_->requests().size(), 1u);
  }
}

// The CA file does not exist, so reading the settings fails before there is a client. The expected
// text is taken from getOpenbaoConf itself, which keeps this test free of its wording; what counts
// is that no prefix is added and no connection opened.
TEST_F(LoginTest, SetUpFailureIsUnchangedAndSendsNothing) {
  config::VaultDmcryptConf conf = Conf();
  conf.VaultCaCert = "/nonexistent/dw-ca.pem";
  auto client = CreateOpenbaoClient(conf, platform());
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().message(), getOpenbaoConf(conf).error().message());
  EXPECT_EQ(server_->connections(), 0);
}

TEST_F(LoginTest, RevocationRunsOnceOnScopeExitWithTheLoginToken) {
  // One reply for the login and one for the revocation sent when the inner scope closes.
  server_->Script({LoginAnswer("s.login"), Answer(204)});
  auto log = std::make_shared<CapturingLog>();
  auto client = CreateOpenbaoClient(Conf(), platform(log));
  ASSERT_TRUE(client.ok()) << client.error().message();
  {
    TokenRevocation revocation(**client);
    EXPECT_EQ(server_->requests().size(), 1u);  // arming sends nothing
  }
  auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].method, "PUT");
  EXPECT_EQ(reqs[1].target, "/v1/auth/token/revoke-self");
  EXPECT_EQ(reqs[1].body, "");
  EXPECT_EQ(reqs[1].Header("X-Vault-Token"), "s.login");
  // A successful revocation is silent.
  EXPECT_TRUE(log->lines.empty());
}

// One line in one write, stamped with the local time at which the revocation failed.
TEST_F(LoginTest, FailedRevocationWritesOneLogLine) {
  // The clock starts at 12:00:00 local time. In the second case the waits add up to 1.25 + 2.5 =
  // 3.75 s, and the stamp drops the fraction, giving 12:00:03. {URL} stands for the server
  // address, which is not known until Restart() has run.
  const struct {
    const char* label;
    std::vector<Reply> replies;
    std::string line;
  } cases[] = {
      {"refused",
       {Json(403, "{\"errors\":[\"permission denied\"]}\n")},
       "2025/04/07 12:00:00 Could not revoke auth token: Error making API request.\n\nURL: "
       "PUT {URL}/v1/auth/token/revoke-self\nCode: 403. Errors:\n\n* permission denied\n"},
      {"unavailable after retries, waits of 1.25 s and 2.5 s",
       {Answer(503), Answer(503), Answer(503)},
       "2025/04/07 12:00:03 Could not revoke auth token: unexpected HTTP status 503 Service "
       "Unavailable\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Restart();
    // The login must succeed first, or there would be no token to revoke; the case's own replies
    // follow it.
    std::vector<Reply> replies = {LoginAnswer("s.login")};
    replies.insert(replies.end(), c.replies.begin(), c.replies.end());
    server_->Script(replies);
    auto log = std::make_shared<CapturingLog>();
    auto client = CreateOpenbaoClient(Conf(), platform(log));
    // The guard lives just for the braces below, so its destructor has finished before the log is
    // read.
    ASSERT_TRUE(client.ok()) << client.error().message();
    { TokenRevocation revocation(**client); }
    ASSERT_EQ(log->lines.size(), 1u);
    std::string line = c.line;
    if (auto at = line.find("{URL}"); at != std::string::npos) line.replace(at, 5, server_->url());
    EXPECT_EQ(log->lines[0], line);
    // One login plus the revocation attempts: 1 + 1 = 2 when refused, 1 + 3 = 4 when unavailable.
    EXPECT_EQ(server_->requests().size(), 1 + c.replies.size());
  }
}

}  // namespace
}  // namespace diskwarden::bao
