// SIGINT, SIGTERM and SIGHUP while a key operation waits on a slow server: the run stops the
// request, revokes its token, prints no key and ends by the same signal. (SIGKILL cannot be
// caught: it is the one way out that leaves the token live until it expires.)
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/tool_fixture.h"

namespace diskwarden::e2e {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr char kExport[] = "GET /v1/transit/export/encryption-key/data0/latest";
// Far longer than a run that reacts to the signal takes, even in a sanitizer build.
constexpr char kSlowExport[] =
    R"({"path":"/v1/transit/export/*","action":"delay","delay_ms":120000})";
constexpr auto kPrompt = seconds(30);

using E2eSignalTest = ToolTest;

TEST_F(E2eSignalTest, SignalDuringAKeyRequestRevokesTheTokenAndEndsBySignal) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signo));
    sim_->AddFault(kSlowExport);
    std::unique_ptr<ToolProcess> tool = StartDw({"get-key", "-n", "data0"}, {});
    ASSERT_TRUE(tool);
    ASSERT_TRUE(WaitForRequest(kExport));
    const auto sent = steady_clock::now();
    kill(tool->pid(), signo);
    const RunResult r = tool->Wait();
    EXPECT_LT(steady_clock::now() - sent, kPrompt);
    EXPECT_EQ(r.status, 128 + signo);
    EXPECT_EQ(r.out, "") << "an interrupted run prints nothing";
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sim_->Requests().back(), kRevoke);
    EXPECT_EQ(sim_->LiveTokens(), 0u);
    sim_->ClearFaults();
  }
}

// A login under way is dropped at once: no token is known, so none is revoked and nothing else
// is sent. (A server that still completes that login keeps its token until it expires.)
TEST_F(E2eSignalTest, SignalDuringTheLoginEndsTheRunAtOnce) {
  sim_->AddFault(R"({"path":"/v1/auth/approle/login","action":"delay","delay_ms":120000})");
  std::unique_ptr<ToolProcess> tool = StartDw({"get-key", "-n", "data0"}, {});
  ASSERT_TRUE(tool);
  ASSERT_TRUE(WaitForRequest(kLogin));
  const auto sent = steady_clock::now();
  kill(tool->pid(), SIGTERM);
  const RunResult r = tool->Wait();
  EXPECT_LT(steady_clock::now() - sent, kPrompt);
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(sim_->Requests(), std::vector<std::string>{kLogin});
  sim_->ClearFaults();
}

// The revocation is slow too: a second signal does not wait for it.
TEST_F(E2eSignalTest, SecondSignalEndsTheRunAtOnce) {
  sim_->AddFault(kSlowExport);
  sim_->AddFault(R"({"path":"/v1/auth/token/revoke-self","action":"delay","delay_ms":120000})");
  std::unique_ptr<ToolProcess> tool = StartDw({"get-key", "-n", "data0"}, {});
  ASSERT_TRUE(tool);
  ASSERT_TRUE(WaitForRequest(kExport));
  kill(tool->pid(), SIGTERM);
  ASSERT_TRUE(WaitForRequest(kRevoke));
  const auto sent = steady_clock::now();
  kill(tool->pid(), SIGINT);
  const RunResult r = tool->Wait();
  EXPECT_LT(steady_clock::now() - sent, kPrompt);
  EXPECT_EQ(r.status, 128 + SIGINT);
  EXPECT_EQ(r.out, "");
  sim_->ClearFaults();
  sim_->RevokeAllTokens();
}

}  // namespace
}  // namespace diskwarden::e2e
