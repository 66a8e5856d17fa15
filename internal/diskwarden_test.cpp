// The key operations against a scripted loopback server beyond the tables of cases: names
// refused or escaped, a failed revocation, an interruption, the plain forms and the deadline, and
// the secrets that must never show up in an error text or a log line.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/operations_test_fixture.h"
#include "tests/support/ports.h"
#include "tests/support/temp_dir.h"

namespace diskwarden::ops_test {
namespace {

TEST_F(OperationsTest, RefusedBeforeAnythingIsSent) {
  const struct {
    const char* label;
    std::string name;
    bool with_conf;
    std::string error;
  } cases[] = {
      {"no configuration", "vol1", false, "config is nil"},
      {"empty name", "", true, R"("" is not a valid key name: it must be one path segment)"},
      {"dot", ".", true, R"("." is not a valid key name: it must be one path segment)"},
      {"dot dot", "..", true, R"(".." is not a valid key name: it must be one path segment)"},
      {"slash inside", "a/b", true,
       R"("a/b" is not a valid key name: it must be one path segment)"},
      {"slash alone", "/", true, R"("/" is not a valid key name: it must be one path segment)"},
      {"trailing slash", "vol1/", true,
       R"("vol1/" is not a valid key name: it must be one path segment)"},
      {"control character shown", "x\t/y", true,
       R"("x\t/y" is not a valid key name: it must be one path segment)"},
  };
  for (Op op : {Op::kGet, Op::kInfo, Op::kRotate, Op::kDelete}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(test::OpName(op)) + ", " + c.label);
      OpOutcome got = test::RunWithConf(op, c.name, c.with_conf ? &conf_ : nullptr, platform());
      EXPECT_EQ(got.error, c.error);
      EXPECT_EQ(got.result, "");
    }
  }
  EXPECT_EQ(server_->connections(), 0);
  EXPECT_TRUE(log_->lines.empty());
}

// Anything else stays inside one segment, escaped so it never starts a query or a fragment.
TEST_F(OperationsTest, OddNameStaysOneSegment) {
  server_->Script({LoginOk(), KeyRecord(), ExportedKey(), Revoked()});
  OpOutcome got = test::RunWithConf(Op::kGet, "a b?c#d%...", &conf_, platform());
  EXPECT_EQ(got.error, std::nullopt);
  auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[1].target, "/v1/transit/keys/a%20b%3Fc%23d%25...");
  EXPECT_EQ(reqs[2].target, "/v1/transit/export/encryption-key/a%20b%3Fc%23d%25.../latest");
}

// The revocation's failure is logged once and changes nothing of the operation's result.
TEST_F(OperationsTest, FailedRevocationKeepsTheResult) {
  const struct {
    const char* label;
    Op op;
    std::vector<Reply> replies;
    std::optional<std::string> error;
    std::string result;
  } cases[] = {
      {"get-key", Op::kGet, {LoginOk(), KeyRecord(), ExportedKey()}, std::nullopt, kKeyText},
      {"rotate-key, key absent", Op::kRotate, {LoginOk(), Missing()}, "key does not exist", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Restart();
    std::vector<Reply> replies = c.replies;
    replies.push_back(Refused(403, kDenied));
    server_->Script(replies);
    OpOutcome got = test::RunWithConf(c.op, "vol1", &conf_, platform());
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(server_->requests().back().target, kRevoke.target);
    EXPECT_EQ(server_->requests().size(), replies.size());
    ASSERT_EQ(log_->lines.size(), 1u);
    // The date-and-time prefix itself is the log line's own concern.
    EXPECT_EQ(log_->lines[0],
              FormatLogLine(time_->wall, Expand("Could not revoke auth token: " +
                                                ApiError(kRevoke, 403, kDenied) + "\n")));
  }
}

// A signal during the export or during the revocation: the token is still revoked, and the
// operation hands out no key, even one it already had.
TEST_F(OperationsTest, InterruptedRunRevokesAndHandsOutNothing) {
  for (size_t seen : {size_t{3}, size_t{4}}) {
    SCOPED_TRACE(seen == 3 ? "during the export" : "during the revocation");
    Restart();
    server_->Script({LoginOk(), KeyRecord(), ExportedKey(), Revoked()});
    const Platform interrupted =
        Builder().Interrupted([this, seen] { return server_->requests().size() >= seen; }).Build();
    OpOutcome got = test::RunWithConf(Op::kGet, "vol1", &conf_, interrupted);
    EXPECT_EQ(got.error, "interrupted");
    EXPECT_EQ(got.result, "");
    const std::vector<Recorded> reqs = server_->requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[2].target, kExport.target);
    EXPECT_EQ(reqs[3].target, kRevoke.target);
    EXPECT_TRUE(log_->lines.empty());
  }
}

// Every failure path with the known secret ID, token and key text in play, the revocation
// refused as well: the error is the same as before, and neither it nor the log line holds a
// secret.
TEST_F(OperationsTest, NoSecretInErrorsOrLogLines) {
  std::vector<Case> cases = OperationCases();
  for (Case& c : ExportCases()) cases.push_back(std::move(c));
  for (Case& c : LoginCases()) cases.push_back(std::move(c));
  size_t failures = 0;
  for (Case c : cases) {
    if (c.error.empty()) continue;
    ++failures;
    SCOPED_TRACE(c.label);
    const bool logged_in = c.requests.back().target == kRevoke.target;
    if (logged_in) c.replies.back() = Refused(403, kDenied);
    OpOutcome got = Run(c);
    ASSERT_TRUE(got.error);
    ExpectNoSecret(*got.error);
    EXPECT_EQ(log_->lines.size(), logged_in ? 1u : 0u);
    for (const std::string& line : log_->lines) ExpectNoSecret(line);
  }
  EXPECT_GT(failures, 30u);

  // A server that is gone: the transport errors name the URL only.
  Restart();
  conf_.VaultAddr = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort());
  OpOutcome got = test::RunWithConf(Op::kGet, "vol1", &conf_, platform());
  ASSERT_TRUE(got.error);
  EXPECT_EQ(
      got.error->rfind(
          "approle login failed: Put \"" + *conf_.VaultAddr + "/v1/auth/approle/login\": ", 0),
      0u)
      << *got.error;
  ExpectNoSecret(*got.error);
}

TEST_F(OperationsTest, PlainFormsReturnTheLoadError) {
  test::TempDir dir;
  env_->Set("VAULT_DMCRYPT_CONF", dir.File("missing.toml"));
  const std::string want = config::LoadVaultDmcryptConf(*env_).error().message();
  for (Op op : {Op::kGet, Op::kInfo, Op::kRotate, Op::kDelete}) {
    SCOPED_TRACE(test::OpName(op));
    EXPECT_EQ(test::RunPlain(op, "vol1", platform()).error, want);
  }
  EXPECT_EQ(server_->connections(), 0);
}

TEST_F(OperationsTest, PlainFormLoadsTheConfiguredFile) {
  test::TempDir dir;
  env_->Set("VAULT_DMCRYPT_CONF",
            dir.Write("dw.toml", "vault_addr = \"" + server_->url() +
                                     "\"\napp_role_id = \"role-1\"\napp_role_secret_id = \"" +
                                     kSecretId + "\"\n"));
  server_->Script({LoginOk(), KeyRecord(), ExportedKey(), Revoked()});
  OpOutcome got = test::RunPlain(Op::kGet, "vol1", platform());
  EXPECT_EQ(got.error, std::nullopt);
  EXPECT_EQ(got.result, kKeyText);
  auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].body, kLogin.body);
}

// A try bounded by a deadline: the key read's retries are cut at it, the error is of kind
// deadline, and the token is still revoked afterwards.
TEST_F(OperationsTest, ExistingKeyByADeadline) {
  test::TempDir dir;
  env_->Set("VAULT_DMCRYPT_CONF",
            dir.Write("dw.toml", "vault_addr = \"" + server_->url() +
                                     "\"\napp_role_id = \"role-1\"\napp_role_secret_id = \"" +
                                     kSecretId + "\"\n"));
  server_->Script({LoginOk(), Answer(503), Answer(503), Revoked()});
  auto got = GetExistingDmcryptKeyBy("vol1", platform(), time_->now + std::chrono::seconds(2));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "could not get key. Err: context deadline exceeded");
  EXPECT_EQ(got.error().kind(), ErrorKind::kDeadline);
  const std::vector<Recorded> reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[3].target, kRevoke.target);
  EXPECT_TRUE(log_->lines.empty());

  server_->Script({LoginOk(), Missing(), Revoked()});
  got = GetExistingDmcryptKeyBy("vol1", platform(), time_->now + std::chrono::seconds(20));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "key vol1 does not exist");
  EXPECT_EQ(got.error().kind(), ErrorKind::kLasting);
}

// The existing key's version is read as a number where the export answer is read; get-key hands
// out the text whatever the member is called, as before.
TEST_F(OperationsTest, ExistingKeyVersionIsANumber) {
  const std::string none = "the server gave no version number for key vol1";
  const struct {
    const char* member;
    std::optional<std::uint64_t> version;  // nullopt: the fetch fails with `none`
  } cases[] = {
      {"7", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"latest", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("member \"") + c.member + "\"");
    const Reply exported =
        Exported("{\"" + std::string(c.member) + "\":\"" + std::string(kKeyText) + "\"}");
    Restart();
    server_->Script({LoginOk(), KeyRecord(), exported, Revoked()});
    Result<ExistingKey> got = GetExistingDmcryptKeyWithConf("vol1", &conf_, platform());
    if (c.version) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(got->version, *c.version);
      EXPECT_TRUE(got->text == kKeyText);  // no key text in a failure
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), none);
      EXPECT_EQ(got.error().kind(), ErrorKind::kLasting);
    }
    EXPECT_EQ(server_->requests().size(), 4u);

    Restart();
    server_->Script({LoginOk(), KeyRecord(), exported, Revoked()});
    OpOutcome key = test::RunWithConf(Op::kGet, "vol1", &conf_, platform());
    EXPECT_EQ(key.error, std::nullopt);
    EXPECT_TRUE(key.result == kKeyText);
  }
}

}  // namespace
}  // namespace diskwarden::ops_test
