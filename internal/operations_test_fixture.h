// The fixture of the key operations' tests against a scripted loopback server: the known
// secrets, the server's answers, the requests a run is expected to send, and a run of one case
// that checks every request and the outcome.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/diskwarden.h"
#include "internal/testing/key_operations.h"
#include "internal/utils/bao/testing/loopback_server.h"
#include "internal/utils/bao/testing/test_client.h"
#include "internal/utils/testing/map_env.h"

namespace diskwarden::ops_test {

using test::Answer;
using test::CapturingLog;
using test::Json;
using test::Op;
using test::OpOutcome;
using test::Recorded;
using test::Reply;

// Known secrets: none of them may appear in an error text or a log line.
inline constexpr char kSecretId[] = "sid-SECRET-5f1c";
inline constexpr char kToken[] = "s.TOKEN8a7d2e";
inline constexpr char kKeyText[] = "KEYTEXT/9xQ+w2e=";

inline Reply Record(const std::string& data) {
  return Json(200, R"({"request_id":"r1","lease_id":"","renewable":false,"lease_duration":0,)"
                   R"("data":)" +
                       data +
                       R"(,"wrap_info":null,"warnings":null,"auth":null})"
                       "\n");
}
inline Reply LoginOk() {
  return Json(200, R"({"request_id":"r0","lease_id":"","renewable":false,"lease_duration":0,)"
                   R"("data":null,"wrap_info":null,"warnings":null,"auth":{"client_token":")" +
                       std::string(kToken) +
                       R"(","accessor":"a1","policies":["default"],"lease_duration":1200,)"
                       R"("renewable":true,"orphan":true}})"
                       "\n");
}
inline Reply Refused(int status, const std::string& text) {
  return Json(status, "{\"errors\":[\"" + text + "\"]}\n");
}
inline Reply Missing() { return Json(404, "{\"errors\":[]}\n"); }
inline Reply Revoked() { return Answer(204); }
inline Reply KeyRecord() {
  return Record(R"({"exportable":true,"latest_version":1,"name":"vol1","type":"aes256-gcm96"})");
}
inline Reply Exported(const std::string& keys) {
  return Record(R"({"keys":)" + keys + R"(,"name":"vol1","type":"aes256-gcm96"})");
}
inline Reply ExportedKey() { return Exported(std::string(R"({"2":")") + kKeyText + "\"}"); }

struct Req {
  std::string method;
  std::string target;
  std::string body;
};
inline const Req kLogin{"PUT", "/v1/auth/approle/login",
                        std::string(R"({"role_id":"role-1","secret_id":")") + kSecretId + "\"}"};
inline const Req kExport{"GET", "/v1/transit/export/encryption-key/vol1/latest", ""};
inline const Req kRevoke{"PUT", "/v1/auth/token/revoke-self", ""};

// The API error text; "{URL}" stands for the server's address until the case runs.
inline std::string ApiError(const Req& req, int status, const std::string& text) {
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

inline const std::string kDenied = "permission denied";

// The tables of cases, defined beside the tests that run them; the secrets' test runs them too.
std::vector<Case> OperationCases();
// get-key on a present key, with the export answer's data as given.
std::vector<Case> ExportCases();
// Login failures, for every operation: nothing follows the login request.
std::vector<Case> LoginCases();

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

}  // namespace diskwarden::ops_test
