// The four key operations against a scripted loopback server: the requests of every run, every
// failure with its whole text, the revocation as the last request, and the secrets that must
// never show up in an error text or a log line.
#include "internal/diskwarden.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/testing/key_operations.h"
#include "internal/utils/bao/testing/loopback_server.h"
#include "internal/utils/bao/testing/test_client.h"
#include "internal/utils/testing/map_env.h"
#include "tests/support/ports.h"
#include "tests/support/temp_dir.h"

namespace diskwarden {
namespace {

using test::Answer;
using test::CapturingLog;
using test::Json;
using test::Op;
using test::OpOutcome;
using test::Recorded;
using test::Reply;

// Known secrets: none of them may appear in an error text or a log line.
constexpr char kSecretId[] = "sid-SECRET-5f1c";
constexpr char kToken[] = "s.TOKEN8a7d2e";
constexpr char kKeyText[] = "KEYTEXT/9xQ+w2e=";

Reply Record(const std::string& data) {
  return Json(200, R"({"request_id":"r1","lease_id":"","renewable":false,"lease_duration":0,)"
                   R"("data":)" +
                       data +
                       R"(,"wrap_info":null,"warnings":null,"auth":null})"
                       "\n");
}
Reply LoginOk() {
  return Json(200, R"({"request_id":"r0","lease_id":"","renewable":false,"lease_duration":0,)"
                   R"("data":null,"wrap_info":null,"warnings":null,"auth":{"client_token":")" +
                       std::string(kToken) +
                       R"(","accessor":"a1","policies":["default"],"lease_duration":1200,)"
                       R"("renewable":true,"orphan":true}})"
                       "\n");
}
Reply Refused(int status, const std::string& text) {
  return Json(status, "{\"errors\":[\"" + text + "\"]}\n");
}
Reply Missing() { return Json(404, "{\"errors\":[]}\n"); }
Reply Revoked() { return Answer(204); }
Reply KeyRecord() {
  return Record(R"({"exportable":true,"latest_version":1,"name":"vol1","type":"aes256-gcm96"})");
}
Reply Exported(const std::string& keys) {
  return Record(R"({"keys":)" + keys + R"(,"name":"vol1","type":"aes256-gcm96"})");
}
Reply ExportedKey() { return Exported(std::string(R"({"2":")") + kKeyText + "\"}"); }

struct Req {
  std::string method;
  std::string target;
  std::string body;
};
const Req kLogin{"PUT", "/v1/auth/approle/login",
                 std::string(R"({"role_id":"role-1","secret_id":")") + kSecretId + "\"}"};
const Req kRead{"GET", "/v1/transit/keys/vol1", ""};
const Req kCreate{"PUT", "/v1/transit/keys/vol1", R"({"exportable":true,"type":"aes256-gcm96"})"};
const Req kExport{"GET", "/v1/transit/export/encryption-key/vol1/latest", ""};
const Req kRotate{"PUT", "/v1/transit/keys/vol1/rotate", "{}"};
const Req kConfig{"PUT", "/v1/transit/keys/vol1/config", R"({"deletion_allowed":true})"};
const Req kDelete{"DELETE", "/v1/transit/keys/vol1", ""};
const Req kRevoke{"PUT", "/v1/auth/token/revoke-self", ""};

// The API error text; "{URL}" stands for the server's address until the case runs.
std::string ApiError(const Req& req, int status, const std::string& text) {
  return "Error making API request.\n\nURL: " + req.method + " {URL}" + req.target +
         "\nCode: " + std::to_string(status) + ". Errors:\n\n* " + text;
}

struct Case {
  std::string label;
  Op op;
  std::vector<Reply> replies;
  std::vector<Req> requests;
  std::string error;   // empty: the operation succeeds
  std::string result;  // key text, description as compact JSON, or ""
};

const std::string kDenied = "permission denied";

std::vector<Case> OperationCases() {
  const std::string get_failed = "could not get key. Err: ";
  return {
      {"get-key, key present",
       Op::kGet,
       {LoginOk(), KeyRecord(), ExportedKey(), Revoked()},
       {kLogin, kRead, kExport, kRevoke},
       "",
       kKeyText},
      {"get-key, key absent",
       Op::kGet,
       {LoginOk(), Missing(), KeyRecord(), ExportedKey(), Revoked()},
       {kLogin, kRead, kCreate, kExport, kRevoke},
       "",
       kKeyText},
      {"get-key, read fails",
       Op::kGet,
       {LoginOk(), Refused(403, kDenied), Revoked()},
       {kLogin, kRead, kRevoke},
       get_failed + ApiError(kRead, 403, kDenied),
       ""},
      {"get-key, creation fails",
       Op::kGet,
       {LoginOk(), Missing(), Refused(400, "unknown key type x"), Revoked()},
       {kLogin, kRead, kCreate, kRevoke},
       "could not create key. Err: " + ApiError(kCreate, 400, "unknown key type x"),
       ""},
      {"get-key, export fails",
       Op::kGet,
       {LoginOk(), KeyRecord(), Refused(400, "private key material is not exportable"), Revoked()},
       {kLogin, kRead, kExport, kRevoke},
       get_failed + ApiError(kExport, 400, "private key material is not exportable"),
       ""},
      {"get-key, created key then export fails",
       Op::kGet,
       {LoginOk(), Missing(), KeyRecord(), Missing(), Revoked()},
       {kLogin, kRead, kCreate, kExport, kRevoke},
       "unexpected key data format",
       ""},

      {"get-key-info, description from the second read",
       Op::kInfo,
       {LoginOk(), Record(R"({"name":"first"})"),
        Record(R"({"big":123456789012345678901234,"e":1e3,"keys":{"1":1735689600},"n":2.50,)"
               R"("name":"second"})"),
        Revoked()},
       {kLogin, kRead, kRead, kRevoke},
       "",
       R"({"big":123456789012345678901234,"e":1e3,"keys":{"1":1735689600},"n":2.50,)"
       R"("name":"second"})"},
      {"get-key-info, empty data is an existing key",
       Op::kInfo,
       {LoginOk(), Record("{}"), Record("{}"), Revoked()},
       {kLogin, kRead, kRead, kRevoke},
       "",
       "{}"},
      {"get-key-info, record without data",
       Op::kInfo,
       {LoginOk(), Record("null"), Record("null"), Revoked()},
       {kLogin, kRead, kRead, kRevoke},
       "",
       "<no data>"},
      {"get-key-info, key absent",
       Op::kInfo,
       {LoginOk(), Missing(), Revoked()},
       {kLogin, kRead, kRevoke},
       "key vol1 does not exist\n",
       ""},
      {"get-key-info, first read fails",
       Op::kInfo,
       {LoginOk(), Refused(403, kDenied), Revoked()},
       {kLogin, kRead, kRevoke},
       get_failed + ApiError(kRead, 403, kDenied),
       ""},
      {"get-key-info, second read fails",
       Op::kInfo,
       {LoginOk(), KeyRecord(), Refused(403, kDenied), Revoked()},
       {kLogin, kRead, kRead, kRevoke},
       ApiError(kRead, 403, kDenied),
       ""},
      {"get-key-info, key vanishes between the reads",
       Op::kInfo,
       {LoginOk(), KeyRecord(), Missing(), Revoked()},
       {kLogin, kRead, kRead, kRevoke},
       "key vol1 does not exist\n",
       ""},

      {"rotate-key",
       Op::kRotate,
       {LoginOk(), KeyRecord(), KeyRecord(), ExportedKey(), Revoked()},
       {kLogin, kRead, kRotate, kExport, kRevoke},
       "",
       kKeyText},
      {"rotate-key, key absent",
       Op::kRotate,
       {LoginOk(), Missing(), Revoked()},
       {kLogin, kRead, kRevoke},
       "key does not exist",
       ""},
      {"rotate-key, read fails",
       Op::kRotate,
       {LoginOk(), Refused(403, kDenied), Revoked()},
       {kLogin, kRead, kRevoke},
       get_failed + ApiError(kRead, 403, kDenied),
       ""},
      {"rotate-key, rotation fails",
       Op::kRotate,
       {LoginOk(), KeyRecord(), Refused(400, "key not found"), Revoked()},
       {kLogin, kRead, kRotate, kRevoke},
       "could not rotate key. Err: " + ApiError(kRotate, 400, "key not found"),
       ""},
      {"rotate-key, export fails after the rotation",
       Op::kRotate,
       {LoginOk(), KeyRecord(), KeyRecord(), Refused(403, kDenied), Revoked()},
       {kLogin, kRead, kRotate, kExport, kRevoke},
       get_failed + ApiError(kExport, 403, kDenied),
       ""},

      {"delete-key",
       Op::kDelete,
       {LoginOk(), KeyRecord(), KeyRecord(), Answer(204), Revoked()},
       {kLogin, kRead, kConfig, kDelete, kRevoke},
       "",
       ""},
      {"delete-key, key absent",
       Op::kDelete,
       {LoginOk(), Missing(), Revoked()},
       {kLogin, kRead, kRevoke},
       "key does not exist",
       ""},
      {"delete-key, read fails",
       Op::kDelete,
       {LoginOk(), Refused(403, kDenied), Revoked()},
       {kLogin, kRead, kRevoke},
       get_failed + ApiError(kRead, 403, kDenied),
       ""},
      {"delete-key, configuration fails",
       Op::kDelete,
       {LoginOk(), KeyRecord(), Refused(400, "no existing key named vol1 could be found"),
        Revoked()},
       {kLogin, kRead, kConfig, kRevoke},
       "could not delete key. Err: " +
           ApiError(kConfig, 400, "no existing key named vol1 could be found"),
       ""},
      {"delete-key, deletion fails",
       Op::kDelete,
       {LoginOk(), KeyRecord(), KeyRecord(),
        Refused(400, "error deleting policy vol1: deletion is not allowed for this key"),
        Revoked()},
       {kLogin, kRead, kConfig, kDelete, kRevoke},
       "could not delete key. Err: " +
           ApiError(kDelete, 400,
                    "error deleting policy vol1: deletion is not allowed for this key"),
       ""},
  };
}

// get-key on a present key, with the export answer's data as given.
std::vector<Case> ExportCases() {
  const std::string bad = "unexpected key data format";
  const std::string key = std::string("\"") + kKeyText + "\"";
  const struct {
    const char* label;
    Reply answer;
    std::string error;
    std::string result;
  } rows[] = {
      {"two members", Exported(R"({"1":)" + key + R"(,"2":)" + key + "}"), bad, ""},
      {"no member", Exported("{}"), bad, ""},
      {"array", Exported("[" + key + "]"), bad, ""},
      {"string", Exported(key), bad, ""},
      {"null", Exported("null"), bad, ""},
      {"keys missing", Record(R"({"name":"vol1"})"), bad, ""},
      {"data null", Record("null"), bad, ""},
      {"no record: 404 without data", Missing(), bad, ""},
      {"no record: 204", Answer(204), bad, ""},
      {"member is a number", Exported(R"({"1":1})"), bad, ""},
      {"member is true", Exported(R"({"1":true})"), bad, ""},
      {"member is null", Exported(R"({"1":null})"), bad, ""},
      {"member is an object", Exported(R"({"1":{"k":)" + key + "}}"), bad, ""},
      {"member is an array", Exported(R"({"1":[)" + key + "]}"), bad, ""},
      {"member is empty text", Exported(R"({"1":""})"), "could not get key", ""},
      {"text kept as decoded", Exported(R"({"7":" a\nb\t"})"), "", " a\nb\t"},
  };
  std::vector<Case> cases;
  for (const auto& r : rows) {
    cases.push_back({std::string("export answer, ") + r.label,
                     Op::kGet,
                     {LoginOk(), KeyRecord(), r.answer, Revoked()},
                     {kLogin, kRead, kExport, kRevoke},
                     r.error,
                     r.result});
  }
  return cases;
}

// Login failures, for every operation: nothing follows the login request.
std::vector<Case> LoginCases() {
  std::vector<Case> cases;
  for (Op op : {Op::kGet, Op::kInfo, Op::kRotate, Op::kDelete}) {
    const std::string name = test::OpName(op);
    cases.push_back({name + ", login refused",
                     op,
                     {Refused(400, "invalid role or secret ID")},
                     {kLogin},
                     "approle login failed: " + ApiError(kLogin, 400, "invalid role or secret ID"),
                     ""});
    cases.push_back({name + ", login answer without auth",
                     op,
                     {Record(R"({"role_name":"dw"})")},
                     {kLogin},
                     "approle login returned an empty secret",
                     ""});
  }
  return cases;
}

class OperationsTest : public ::testing::Test {
 protected:
  void SetUp() override { Restart(); }

  // A fresh server, clock and log for the next case.
  void Restart() {
    server_ = test::LoopbackServer::Start();
    ASSERT_TRUE(server_);
    *time_ = test::FakeTime();
    log_ = std::make_shared<CapturingLog>();
    conf_.VaultAddr = server_->url();
    conf_.AppRoleID = "role-1";
    conf_.AppRoleSecretID = kSecretId;
  }

  test::PlatformBuilder Builder() const {
    return test::PlatformBuilder().Time(time_).Env(env_).Log(log_);
  }
  Platform platform() const { return Builder().Build(); }

  std::string Expand(std::string text) const {
    for (size_t at; (at = text.find("{URL}")) != std::string::npos;) {
      text.replace(at, 5, server_->url());
    }
    return text;
  }

  // Runs the case on a fresh server and checks the requests, their token and the outcome.
  OpOutcome Run(const Case& c) {
    Restart();
    server_->Script(c.replies);
    OpOutcome got = test::RunWithConf(c.op, "vol1", &conf_, platform());
    const std::vector<Recorded> reqs = server_->requests();
    EXPECT_EQ(reqs.size(), c.requests.size());
    for (size_t i = 0; i < std::min(reqs.size(), c.requests.size()); ++i) {
      SCOPED_TRACE("request " + std::to_string(i + 1));
      EXPECT_EQ(reqs[i].method, c.requests[i].method);
      EXPECT_EQ(reqs[i].target, c.requests[i].target);
      EXPECT_EQ(reqs[i].body, c.requests[i].body);
      // The login goes without a token; everything after it carries the login's token.
      EXPECT_EQ(reqs[i].Header("X-Vault-Token"),
                i == 0 ? std::nullopt : std::optional<std::string>(kToken));
    }
    if (c.error.empty()) {
      EXPECT_EQ(got.error, std::nullopt);
      EXPECT_EQ(got.result, c.result);
    } else {
      EXPECT_EQ(got.error, Expand(c.error));
      EXPECT_EQ(got.result, "");
    }
    return got;
  }

  // Every case in turn; a revocation that succeeds logs nothing.
  void RunTable(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      Run(c);
      EXPECT_TRUE(log_->lines.empty());
    }
  }

  // Scans a text written by the tool for the known secrets; a failure names only the kind.
  static void ExpectNoSecret(const std::string& text) {
    const std::pair<const char*, const char*> secrets[] = {
        {"secret ID", kSecretId}, {"token", kToken}, {"key text", kKeyText}};
    for (const auto& [kind, secret] : secrets) {
      EXPECT_EQ(text.find(secret), std::string::npos) << "the " << kind << " was written";
    }
  }

  std::unique_ptr<test::LoopbackServer> server_;
  std::shared_ptr<test::FakeTime> time_ = std::make_shared<test::FakeTime>();
  std::shared_ptr<test::MapEnv> env_ = std::make_shared<test::MapEnv>();
  std::shared_ptr<CapturingLog> log_;
  config::VaultDmcryptConf conf_;
};

TEST_F(OperationsTest, RequestsAndOutcomes) { RunTable(OperationCases()); }

TEST_F(OperationsTest, ExportAnswers) { RunTable(ExportCases()); }

TEST_F(OperationsTest, LoginFailureSendsNoRevocation) { RunTable(LoginCases()); }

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

}  // namespace
}  // namespace diskwarden
