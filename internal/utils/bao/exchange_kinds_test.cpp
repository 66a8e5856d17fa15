// The kind of every way a call fails, which callers that retry ask instead of the text, and
// the client's own deadline over its calls. Fake time, a scripted loopback server.
#include <gtest/gtest.h>

#include "internal/utils/bao/exchange.h"
#include "internal/utils/bao/testing/test_client.h"

namespace diskwarden::bao {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::Answer;
using test::Json;
using test::Reply;

using ExchangeKindsTest = test::ExchangeFixture;

// Turns the kind into a word so that a failed comparison prints something readable; "?" stands for
// a value outside the enum.
const char* KindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kLasting:
      return "lasting";
    case ErrorKind::kPassing:
      return "passing";
    case ErrorKind::kDeadline:
      return "deadline";
    case ErrorKind::kInterrupted:
      return "interrupted";
  }
  return "?";
}

// Every case is a write through the same client, scripted with as many answers as the call should
// take: three where the status or the broken connection is retried, one where it is not. A 5xx
// that outlasts its retries ends in RunCall with a plain status text and so has no refusal, while
// 429 and 412 go on to the answer check and keep theirs, as does the unretried 501.
TEST_F(ExchangeKindsTest, KindOfEveryFailure) {
  const Reply denied = Json(403, R"({"errors":["permission denied"]})");
  const struct {
    const char* label;
    std::vector<Reply> replies;
    const char* kind;
    int status;  // of the refusal; 0: none
    std::optional<std::string> first_error;
  } cases[] = {
      {"5xx three times", {Answer(503), Answer(500), Answer(502)}, "passing", 0, std::nullopt},
      {"501", {Json(501, R"({"errors":["no"]})")}, "passing", 501, "no"},
      {"408, not retried", {Json(408, R"({"errors":["late"]})")}, "passing", 408, "late"},
      {"429 three times",
       {Json(429, R"({"errors":["slow","down"]})"), Json(429, "{}"),
        Json(429, R"({"errors":["slow","down"]})")},
       "passing",
       429,
       "slow"},
      {"412 three times",
       {Json(412, "{}"), Json(412, "{}"), Json(412, "{}")},
       "passing",
       412,
       std::nullopt},
      {"400",
       {Json(400, R"({"errors":["invalid role or secret ID"]})")},
       "lasting",
       400,
       "invalid role or secret ID"},
      {"403", {denied}, "lasting", 403, "permission denied"},
      {"raw 400", {Answer(400, "<html>no</html>")}, "lasting", 400, std::nullopt},
      {"connection closed early three times",
       {test::RawThenClose(""), test::RawThenClose(""), test::RawThenClose("")},
       "passing",
       0,
       std::nullopt},
      {"a body that is not JSON", {Answer(200, "{")}, "passing", 0, std::nullopt},
      {"redirect without Location", {Answer(302)}, "lasting", 0, std::nullopt},
      {"redirect to another scheme",
       {Answer(307, "", {{"Location", "ftp://127.0.0.1:21/"}})},
       "lasting",
       0,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    server_->Script(c.replies);
    auto r = Write(client(), "transit/keys/k", {});
    ASSERT_FALSE(r.ok());
    EXPECT_STREQ(KindName(r.error().kind()), c.kind) << r.error().message();
    // A missing refusal counts as 0, so a case that expects none also fails when one turns up.
    EXPECT_EQ(r.error().refusal() ? r.error().refusal()->status : 0, c.status);
    if (r.error().refusal()) {
      EXPECT_EQ(r.error().refusal()->first_error, c.first_error);
    }
  }
}

TEST_F(ExchangeKindsTest, DeadlineAndInterrupt) {
  auto made = test::MakeTestClient(server_->url(), {}, test::FakePlatform(time_, env_), seconds(2));
  // The 30 s asked for exceed the 2 s time-out, so the call sleeps out what is left and fails
  // without a second request.
  server_->Script({Answer(503, "", {{"Retry-After", "30"}})});
  auto late = Read(*made.client, "a");
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().kind(), ErrorKind::kDeadline);

  // Interrupted from the start, so RunCall returns at the top of its first round, before anything
  // is sent.
  Platform stopped = test::PlatformBuilder().Time(time_).Interrupted([] { return true; }).Build();
  auto made_stopped = test::MakeTestClient(server_->url(), {}, stopped);
  auto r = Read(*made_stopped.client, "a");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "interrupted");
  EXPECT_EQ(r.error().kind(), ErrorKind::kInterrupted);
}

// SetDeadline bounds every call from then on, waits included, when it comes before the
// time-out; the revocation still gets 5 s after it.
TEST_F(ExchangeKindsTest, ClientDeadline) {
  client().SetDeadline(time_->now + milliseconds(3000));
  // The third answer is out of reach: after 1250 ms of waiting 1750 ms remain, less than the
  // second wait of 2500 ms, so the call sleeps those and gives up.
  server_->Script({Answer(503), Answer(503), Json(200, "{}")});
  auto r = Read(client(), "a");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "context deadline exceeded");
  EXPECT_EQ(r.error().kind(), ErrorKind::kDeadline);
  EXPECT_EQ(time_->sleeps,
            (std::vector<std::chrono::nanoseconds>{milliseconds(1250), milliseconds(1750)}));
  // Past the deadline: nothing is sent but the revocation, within its few seconds.
  const size_t before = server_->requests().size();
  time_->sleeps.clear();
  // CapOf gives the revocation until 5 s from now, so the 4 s wait fits and the second attempt
  // gets the 204.
  server_->Script({Answer(503, "", {{"Retry-After", "4"}}), Answer(204)});
  // The fake clock already stands at the deadline, so the read fails without sending.
  EXPECT_EQ(Read(client(), "a").error().message(), "context deadline exceeded");
  EXPECT_EQ(server_->requests().size(), before);
  const Status revoked = RevokeSelf(client());
  ASSERT_TRUE(revoked.ok()) << revoked.error().message();
  EXPECT_EQ(server_->requests().size(), before + 2);
  EXPECT_EQ(time_->sleeps, (std::vector<std::chrono::nanoseconds>{seconds(4)}));
}

}  // namespace
}  // namespace diskwarden::bao
