// Failures as a user meets them: the whole texts on both streams and the exit status, what the
// server saw, and that no run leaves a live token behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/expected_output.h"
#include "tests/e2e/tool_fixture.h"

namespace diskwarden::e2e {
namespace {

using Requests = std::vector<std::string>;

// The log line's local date and time, "2025/03/07 14:05:09 ".
const std::string kLogDate = "####/##/## ##:##:## ";

using E2eFailureTest = ToolTest;

// Nothing reaches the server when the configuration cannot be read or the key name is not one
// path segment.
TEST_F(E2eFailureTest, RunsThatFailBeforeTheLoginSendNothing) {
  const std::string missing = dir_.File("missing.toml");
  const std::string no_file =
      "could not load config: open " + missing + ": no such file or directory";
  struct Case {
    std::vector<std::string> args;
    std::string config;  // "" for baosim's own
    std::string message;
  };
  const Case cases[] = {
      {{"get-key", "-n", "data0"}, missing, no_file},
      {{"get-key-info", "-n", "data0"}, missing, no_file},
      {{"delete-key", "-n", "data0"}, missing, no_file},
      {{"rotate-key", "-n", "data0"}, missing, no_file},
      {{"get-key", "-n", "a/b"},
       "",
       "\"a/b\" is not a valid key name: it must be one path segment"},
      {{"rotate-key", "--name="}, "", "\"\" is not a valid key name: it must be one path segment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back() + (c.config.empty() ? "" : " (no config)"));
    EXPECT_EQ(Dw(c.args, c.config), Failure(c.args[0], c.message));
    EXPECT_EQ(sim_->Requests(), Requests{});
  }
}

class E2eServerFailureTest : public TransportTest {};

TEST_P(E2eServerFailureTest, WrongSecretIdShowsTheServersAnswerAndLeavesNoToken) {
  const std::string config = sim_->WriteConfig("wrong.toml", "not-the-secret");
  const RunResult want = Failure(
      "get-key", "approle login failed: Error making API request.\n\nURL: PUT " + sim_->url() +
                     "/v1/auth/approle/login\nCode: 400. Errors:\n\n* invalid role or secret ID");
  EXPECT_EQ(Dw({"get-key", "-n", "data0"}, config), want);
  EXPECT_EQ(sim_->Requests(), Requests{kLogin});
  EXPECT_EQ(sim_->LiveTokens(), 0u);
  EXPECT_EQ(sim_->KeyCount(), 0u);

  // Standard error is complete before the message is repeated on standard output.
  EXPECT_EQ(Dw({"get-key", "-n", "data0"}, config, /*merge_streams=*/true).out,
            want.err + want.out);
}

TEST_P(E2eServerFailureTest, KeyThatDoesNotExistIsReportedAndTheTokenStillRevoked) {
  struct Case {
    std::string subcommand;
    std::string message;
  };
  const Case cases[] = {
      // The message ends in a newline of its own: an empty line follows it on both streams.
      {"get-key-info", "key data0 does not exist\n"},
      {"rotate-key", "key does not exist"},
      {"delete-key", "key does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subcommand);
    EXPECT_EQ(Dw({c.subcommand, "-n", "data0"}), Failure(c.subcommand, c.message));
    EXPECT_EQ(sim_->Requests(), (Requests{kLogin, "GET /v1/transit/keys/data0", kRevoke}));
    EXPECT_EQ(sim_->LiveTokens(), 0u);
  }
  EXPECT_EQ(sim_->KeyCount(), 0u);
}

// A refused revocation is one log line on standard error, written before the key text; the
// run still succeeds.
TEST_P(E2eServerFailureTest, FailedRevocationIsLoggedAndTheKeyStillPrinted) {
  const std::string refuse = R"({"path":"/v1/auth/token/revoke-self","status":403,)"
                             R"("body":"{\"errors\":[\"permission denied\"]}\n"})";
  const std::string log_line =
      kLogDate + "Could not revoke auth token: Error making API request.\n\nURL: PUT " +
      sim_->url() + "/v1/auth/token/revoke-self\nCode: 403. Errors:\n\n* permission denied\n";
  sim_->AddFault(refuse);
  const RunResult got = Dw({"get-key", "-n", "data0"});
  const std::string key = sim_->KeyVersion("data0", "1");
  EXPECT_TRUE(PrintedKey({got.status, got.out, ""}, key));
  EXPECT_TRUE(MatchesPattern(got.err, log_line)) << got.err;
  EXPECT_EQ(sim_->Requests().back(), kRevoke);
  EXPECT_EQ(sim_->LiveTokens(), 1u);  // the one whose revocation was refused

  sim_->RevokeAllTokens();
  sim_->AddFault(refuse);
  const RunResult merged = Dw({"get-key", "-n", "data0"}, "", /*merge_streams=*/true);
  const size_t log_size = merged.out.size() - std::min(merged.out.size(), key.size());
  const std::string log_part = merged.out.substr(0, log_size);
  EXPECT_TRUE(PrintedKey({merged.status, merged.out.substr(log_size), ""}, key));
  EXPECT_TRUE(MatchesPattern(log_part, log_line)) << log_part;
}

INSTANTIATE_TEST_SUITE_P(Transports, E2eServerFailureTest,
                         ::testing::Values(Transport::kTls, Transport::kUnix), TransportName);

}  // namespace
}  // namespace diskwarden::e2e
