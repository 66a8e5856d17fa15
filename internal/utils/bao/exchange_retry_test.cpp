// Retries, waits, redirects and the deadline of a call, against a scripted loopback server.
// Time is fake (waits are recorded, not slept) except where a case says otherwise.
#include <gtest/gtest.h>

#include <regex>

#include "internal/utils/bao/exchange.h"
#include "internal/utils/bao/testing/test_client.h"
#include "tests/support/ports.h"

namespace diskwarden::bao {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using test::Answer;
using test::ExchangeFixture;
using test::Json;
using test::Recorded;
using test::Reply;
using Waits = std::vector<nanoseconds>;

// Keeps the order of arrival, so one comparison shows which requests shared a connection and where
// a new one was opened.
std::vector<int> Connections(const std::vector<Recorded>& reqs) {
  std::vector<int> out;
  for (const Recorded& r : reqs) out.push_back(r.connection);
  return out;
}

// Takes the reply by value and hands it back, so a table row can change the reason of a fresh
// Answer in place.
Reply WithReason(Reply r, std::string reason) {
  r.reason = std::move(reason);
  return r;
}

using ExchangeRetryTest = ExchangeFixture;

// Each case is one write, checked for the number of requests, the waits between them and the final
// error. Retries end after the third attempt, and what is then left decides the text: a 5xx gives
// the bare status line with the server's reason, a 429 the API error with the texts of its body, a
// broken connection the transport error. 400 and 501 are not retried at all.
TEST_F(ExchangeRetryTest, RetryTable) {
  const std::string url = Url("/v1/transit/keys/k");
  const std::string ok_body = R"({"data":{"ok":true}})";
  const struct {
    const char* label;
    std::vector<Reply> replies;
    // Counts the first send too, so a case has one wait fewer than attempts.
    size_t attempts;
    Waits waits;
    std::string error;  // empty: success
  } cases[] = {
      {"503 three times",
       {Json(503, "{}"), Json(503, "{}"), Json(503, "{}")},
       3,
       {milliseconds(1250), milliseconds(2500)},
       "unexpected HTTP status 503 Service Unavailable"},
      {"the server's reason phrase",
       {Answer(502), Answer(500), WithReason(Answer(504), "Upstream Asleep")},
       3,
       {milliseconds(1250), milliseconds(2500)},
       "unexpected HTTP status 504 Upstream Asleep"},
      {"429 three times",
       {Json(429, R"({"errors":["slow down"]})"), Json(429, R"({"errors":["slow down"]})"),
        Json(429, R"({"errors":["slow down"]})")},
       3,
       {milliseconds(1250), milliseconds(2500)},
       "Error making API request.\n\nURL: PUT " + url + "\nCode: 429. Errors:\n\n* slow down"},
      {"412 then 200", {Json(412, "{}"), Json(200, ok_body)}, 2, {milliseconds(1250)}, ""},
      {"500 then 200", {Answer(500), Json(200, ok_body)}, 2, {milliseconds(1250)}, ""},
      {"501",
       {Json(501, R"({"errors":["no"]})")},
       1,
       {},
       "Error making API request.\n\nURL: PUT " + url + "\nCode: 501. Errors:\n\n* no"},
      {"400",
       {Json(400, R"({"errors":["bad"]})")},
       1,
       {},
       "Error making API request.\n\nURL: PUT " + url + "\nCode: 400. Errors:\n\n* bad"},
      {"connection closed early, then 200",
       {test::RawThenClose(""), Json(200, ok_body)},
       2,
       {milliseconds(1250)},
       ""},
      {"connection closed early three times",
       {test::RawThenClose(""), test::RawThenClose(""), test::RawThenClose("")},
       3,
       {milliseconds(1250), milliseconds(2500)},
       "Put \"" + url + "\": Empty reply from server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The server and its record last for the whole test, so each case counts from here.
    const size_t before = server_->requests().size();
    server_->Script(c.replies);
    time_->sleeps.clear();
    auto r = Write(client(), "transit/keys/k", {});
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      // A call can succeed without a record, so this must hold before the record is used below.
      ASSERT_TRUE(*r);
      EXPECT_EQ((*r)->data->at("ok"), JsonValue::Bool(true));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.error);
    }
    auto reqs = server_->requests();
    ASSERT_EQ(reqs.size() - before, c.attempts);
    for (const Recorded& req : reqs) EXPECT_EQ(req.body, "{}");  // the same bytes every time
    EXPECT_EQ(time_->sleeps, c.waits);
  }
}

// Runs each method with one and with three closed connections. One close leaves the second attempt
// to succeed; three use up every attempt, and the call fails with the transport error.
TEST_F(ExchangeRetryTest, NoHiddenResendOnAReusedConnection) {
  // The server reads the request on a kept-alive connection and closes it without answering.
  // Every send must be an attempt of its own, made after its wait: the server must never see
  // the request twice between two waits (libcurl would resend it at once by itself).
  const struct {
    const char* method;
    std::function<Result<std::optional<SecretRecord>>(Client&)> call;
  } methods[] = {
      {"Put", [](Client& c) { return Write(c, "transit/keys/k/rotate", {}); }},
      {"Delete", [](Client& c) { return Delete(c, "transit/keys/k"); }},
      {"Get", [](Client& c) { return Read(c, "transit/keys/k"); }},
  };
  const std::string url = Url("/v1/transit/keys/k");
  for (const auto& m : methods) {
    for (int closes : {1, 3}) {
      SCOPED_TRACE(std::string(m.method) + ", closed " + std::to_string(closes) + " times");
      int left = 0;
      std::vector<size_t> waits_before;           // per request: the waits made before it came
      // The handler refers to this round's locals, so each round has to install its own before the
      // first request.
      server_->SetHandler([&](const Recorded&) {  // runs under the server's lock
        // With one wait before each retry this records 0, 1, 2. A resend without a wait would show
        // as a repeated number, such as 0, 0, 1.
        waits_before.push_back(time_->sleeps.size());
        // The count is still 0 for the warm-up read, which is therefore answered; it is set to the
        // wanted number of closes only after that.
        if (left-- > 0) return test::RawThenClose("");
        return Json(200, R"({"data":{"ok":true}})");
      });
      ASSERT_TRUE(Read(client(), "warm").ok());  // leaves its connection open
      const size_t before = server_->requests().size();
      // Drops the warm-up's entry, so the first entry belongs to the call under test.
      waits_before.clear();
      time_->sleeps.clear();
      left = closes;
      auto r = m.call(client());

      // The closed sends plus the one that succeeds, but no more than three: 1 close gives 2
      // attempts, 3 closes give 3.
      const size_t attempts = std::min(closes + 1, 3);
      std::vector<size_t> want_waits_before;
      for (size_t i = 0; i < attempts; ++i) want_waits_before.push_back(i);
      EXPECT_EQ(waits_before, want_waits_before);
      const Waits all_waits = {milliseconds(1250), milliseconds(2500)};
      // The last attempt is followed by no wait, hence one wait fewer than attempts.
      EXPECT_EQ(time_->sleeps, Waits(all_waits.begin(), all_waits.begin() + (attempts - 1)));
      const auto reqs = server_->requests();
      ASSERT_EQ(reqs.size() - before, attempts);
      // The first attempt went over the warm connection, each later one over a new one.
      EXPECT_EQ(reqs[before].connection, reqs[before - 1].connection);
      // Connection numbers go up by one for each new connection. Three attempts after a warm
      // connection 1 use 1, 2 and 3, so the last is 1 + 3 - 1.
      EXPECT_EQ(reqs.back().connection, reqs[before - 1].connection + int(attempts) - 1);
      if (closes < 3) {
        EXPECT_TRUE(r.ok()) << r.error().message();
      } else {
        ASSERT_FALSE(r.ok());
        // Only the write goes to a path with this ending; the delete and the read use the key's
        // own path.
        const std::string path = m.method == std::string("Put") ? "/rotate" : "";
        EXPECT_EQ(r.error().message(),
                  std::string(m.method) + " \"" + url + path + "\": Empty reply from server");
      }
    }
  }
}

TEST_F(ExchangeRetryTest, ConnectionsAfterRetries) {
  // Small retried answers are read whole and their connection kept; one past the drained
  // bytes closes it. A call that gives up on a retryable answer closes the idle connection.
  server_->Script({Json(503, "{}"), Answer(503, std::string(64 * 1024, 'x')), Json(503, "{}"),
                   Json(200, "{}"), Json(412, "{}"), Json(200, "{}")});
  // This call takes the three 503 answers; the 200 that follows them belongs to the next read.
  auto failed = Read(client(), "a");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "unexpected HTTP status 503 Service Unavailable");
  ASSERT_TRUE(Read(client(), "a").ok());
  ASSERT_TRUE(Read(client(), "a").ok());
  // The first 503 keeps connection 1 and the large one closes it, so the third attempt opens 2.
  // Giving up closes 2 in Ending, and the next read opens 3. The last read retries its 412 on 3,
  // since that small answer was read to its end.
  EXPECT_EQ(Connections(server_->requests()), (std::vector<int>{1, 1, 2, 3, 3, 3}));
}

// Each case has one retryable answer and then a 200, so exactly one wait is recorded. A usable
// Retry-After on 429 or 503 sets the wait, a date in the past makes it zero, and the first of two
// values counts. With any other status, or a value that cannot be read, the wait comes from the
// policy and its random fraction.
TEST_F(ExchangeRetryTest, Waits) {
  const struct {
    const char* label;
    Reply first;
    // Matters where Retry-After is not used: 0.0 gives the lower end of 1 s, and 0.999 gives 1000
    // ms + 0.999 * 500 ms = 1499.5 ms.
    std::deque<double> fractions;
    Waits waits;
  } cases[] = {
      {"503 with Retry-After seconds", Answer(503, "", {{"Retry-After", "5"}}), {}, {seconds(5)}},
      {"429 with Retry-After date",
       Answer(429, "", {{"Retry-After", "Mon, 07 Apr 2025 10:00:30 GMT"}}),
       {},
       {seconds(30)}},
      {"429 with Retry-After in the past",
       Answer(429, "", {{"Retry-After", "Mon, 07 Apr 2025 09:00:00 GMT"}}),
       {},
       {seconds(0)}},
      {"503 with Retry-After in the year 0",
       Answer(503, "", {{"Retry-After", "Sat, 01 Jan 0000 00:00:00 GMT"}}),
       {},
       {seconds(0)}},
      {"429 with two Retry-After values",
       Answer(429, "", {{"Retry-After", "2"}, {"Retry-After", "9"}}),
       {},
       {seconds(2)}},
      {"Retry-After only counts on 429 and 503",
       Answer(502, "", {{"Retry-After", "5"}}),
       {0.0},
       {seconds(1)}},
      {"Retry-After that is no number or date",
       Answer(503, "", {{"Retry-After", "soon"}}),
       {0.999},
       {nanoseconds(1499500000)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    server_->Script({c.first, Json(200, "{}")});
    time_->sleeps.clear();
    // Puts the wall clock back to its starting value, from which the date 10:00:30 lies 30 s
    // ahead; without this the expected wait would depend on the cases before it.
    time_->wall = test::FakeTime().wall;
    time_->fractions = c.fractions;
    ASSERT_TRUE(Read(client(), "a").ok());
    EXPECT_EQ(time_->sleeps, c.waits);
  }
}

TEST_F(ExchangeRetryTest, UnreachableServer) {
  const int port = test::FreeLoopbackPort();
  // One fraction for each of the two waits: 1000 ms + 0.2 * 500 ms = 1100 ms, then 2000 ms + 0.9 *
  // 1000 ms = 2900 ms.
  time_->fractions = {0.2, 0.9};
  auto made = test::MakeTestClient("http://127.0.0.1:" + std::to_string(port), {},
                                   test::FakePlatform(time_, env_));
  auto r = Read(*made.client, "transit/keys/k");
  ASSERT_FALSE(r.ok());
  // A pattern, because libcurl puts the elapsed milliseconds into its text and they differ from
  // run to run.
  EXPECT_TRUE(std::regex_match(
      r.error().message(),
      std::regex("Get \"http://127\\.0\\.0\\.1:" + std::to_string(port) +
                 "/v1/transit/keys/k\": Failed to connect to 127\\.0\\.0\\.1 port " +
                 std::to_string(port) + " after [0-9]+ ms: Couldn't connect to server")))
      << r.error().message();
  EXPECT_EQ(time_->sleeps, (Waits{milliseconds(1100), milliseconds(2900)}));
}

// None of these calls gets as far as a server, yet they differ in retries: a scheme that is not
// supported fails at once, while a URL without a host goes through both waits before it fails.
TEST_F(ExchangeRetryTest, AddressesThatReachNoServer) {
  const struct {
    const char* address;
    const char* error;
    Waits waits;
  } cases[] = {
      {"", "Put \"/v1/auth/approle/login\": unsupported protocol scheme \"\"", {}},
      {"ftp://127.0.0.1:21",
       "Put \"ftp://127.0.0.1:21/v1/auth/approle/login\": unsupported protocol scheme \"ftp\"",
       {}},
      {"http://",
       "Put \"http:///v1/auth/approle/login\": http: no Host in request URL",
       {milliseconds(1250), milliseconds(2500)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    time_->sleeps.clear();
    auto made = test::MakeTestClient(c.address, {}, test::FakePlatform(time_, env_));
    // Even an empty address makes a client; the fault shows only when a call is made.
    ASSERT_TRUE(made.client);
    auto r = Write(*made.client, "auth/approle/login", {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(time_->sleeps, c.waits);
  }
}

// Each wait asked for is longer than the 10 s time-out, so WaitForRetry sleeps what is left,
// reports the deadline, and RunCall closes the idle connections.
TEST_F(ExchangeRetryTest, DeadlineDuringAWait) {
  // Waits past the deadline, the far future beyond the clock's range included, run to it.
  for (const char* after : {"30", "Fri, 31 Dec 9999 23:59:59 GMT", "99999999999"}) {
    SCOPED_TRACE(after);
    auto made =
        test::MakeTestClient(server_->url(), {}, test::FakePlatform(time_, env_), seconds(10));
    // The first answer is for the call that runs out of time, the next for the read after it.
    server_->Script({Answer(503, "", {{"Retry-After", after}}), Json(200, "{}"), Json(200, "{}")});
    const size_t before = server_->requests().size();
    time_->sleeps.clear();
    auto r = Read(*made.client, "a");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "context deadline exceeded");
    // No fake time passes while sending, so the whole 10 s are left when the wait begins.
    EXPECT_EQ(time_->sleeps, (Waits{seconds(10)}));
    // The time-out is counted anew for each call, so the same client works again.
    ASSERT_TRUE(Read(*made.client, "a").ok());
    // The call that ran out of time closed its connection.
    const std::vector<Recorded> reqs = server_->requests();
    // One request for each call: the first was not sent again after its cut-off wait.
    ASSERT_EQ(reqs.size(), before + 2);
    EXPECT_NE(reqs[before].connection, reqs[before + 1].connection);
  }
}

// After a signal a call stops before its next request or wait; the revocation goes on, for
// up to 5 s from its start.
TEST_F(ExchangeRetryTest, Interrupted) {
  // One wait of 4 s stays within the 5 s a revocation has, two reach 8 s and pass it.
  const Reply busy = Answer(503, "", {{"Retry-After", "4"}});
  const struct {
    const char* label;
    bool revocation;
    // With the signal there from the start, an ordinary call sends nothing, while a revocation
    // begins its 5 s.
    bool from_the_start;  // otherwise the signal comes during the first wait
    std::vector<Reply> script;
    const char* error;  // "" for success
    size_t requests;
  } cases[] = {
      {"before the call", false, true, {Json(200, "{}")}, "interrupted", 0},
      {"during a wait", false, false, {busy, Json(200, "{}")}, "interrupted", 1},
      {"revocation", true, true, {Answer(204)}, "", 1},
      {"revocation past 5 s", true, true, {busy, busy, Answer(204)}, "interrupted", 2},
  };
  // In the last case the revocation sends at 0 s and at 4 s. After the second wait the clock is at
  // 8 s, so the check at the top of the loop stops it before the third request, and the 204 is not
  // used.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Shared ownership lets both callbacks below work on the same flag, however often the platform
    // is copied.
    auto flag = std::make_shared<bool>(c.from_the_start);
    Platform platform =
        test::PlatformBuilder()
            .Time(time_)
            .Env(env_)
            .Interrupted([flag] { return *flag; })
            .Sleep([flag](nanoseconds d, const test::PlatformBuilder::SleepFn& inner) {
              // The wait runs in full before the flag is set, so the call notices the signal when
              // it comes back to the top of its loop.
              inner(d);
              *flag = true;
            })
            .Build();
    auto made = test::MakeTestClient(server_->url(), {}, platform);
    const size_t before = server_->requests().size();
    server_->Script(c.script);
    std::string error;
    if (c.revocation) {
      const Status r = RevokeSelf(*made.client);
      // Stays empty on success, which is what the table expects there.
      if (!r) error = r.error().message();
    } else {
      const auto r = Read(*made.client, "a");
      if (!r) error = r.error().message();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(server_->requests().size() - before, c.requests);
  }
}

// A signal while the server has not answered ends the transfer under way.
TEST_F(ExchangeRetryTest, InterruptedMidTransfer) {
  // The reply never comes, so only the signal or the time-out can end the call.
  server_->Script({test::Stall()});
  // The signal appears once the server has recorded the request. The check before the first send
  // therefore passes, and the interruption has to be noticed while waiting for the answer.
  Platform platform = test::PlatformBuilder()
                          .RealTime()
                          .Interrupted([this] { return !server_->requests().empty(); })
                          .Build();
  // If the signal went unnoticed, the call would end after 5 s with the deadline's text and the
  // test would fail instead of hanging.
  auto made = test::MakeTestClient(server_->url(), {}, platform, seconds(5));
  auto r = Read(*made.client, "a");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "interrupted");
}

TEST_F(ExchangeRetryTest, DeadlineOnRealTime) {
  // A server that stops answering: the call ends at its deadline, mid-attempt.
  server_->Script({test::Stall()});
  // The clock has to be real here, since no fake sleep moves time on while the call waits for the
  // server.
  Platform platform = test::PlatformBuilder().RealTime().Env(env_).Build();
  auto made = test::MakeTestClient(server_->url(), {}, platform, milliseconds(300));
  auto r = Read(*made.client, "a");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "context deadline exceeded");
  // An attempt that ends at the deadline is not retried, whatever chances are left.
  EXPECT_EQ(server_->requests().size(), 1u);
}

// The same retry as in the table, but with a wait that is really slept.
TEST_F(ExchangeRetryTest, RetryOnRealTime) {
  server_->Script({Json(503, "{}"), Json(200, R"({"data":{}})")});
  Platform platform = test::PlatformBuilder().RealTime().Env(env_).Build();
  auto http = std::make_shared<HttpClient>(TransportConfig());
  auto settings = std::make_shared<ClientSettings>();
  settings->address = server_->url();
  settings->http_client = http;
  // Waits of 10 to 20 ms keep the test short.
  settings->min_retry_wait = milliseconds(10);
  settings->max_retry_wait = milliseconds(20);
  auto client = Client::Create(settings, platform);
  ASSERT_TRUE(client.ok());
  // The first star opens the result, the second the pointer to the client.
  auto r = Read(**client, "a");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(server_->requests().size(), 2u);
}

using ExchangeRedirectTest = ExchangeFixture;

// Sends one write for each redirect status and looks at the request that follows. 307 and 308
// repeat the PUT with its body; 301, 302 and 303 turn it into a GET without one. The token goes
// along in each case, to the second server as well.
TEST_F(ExchangeRedirectTest, MethodBodyAndHeadersOnRedirect) {
  auto active = test::LoopbackServer::Start();
  ASSERT_TRUE(active);
  active->SetHandler([](const Recorded&) { return Json(200, R"({"data":{"at":"active"}})"); });
  const JsonObject body{{"deletion_allowed", JsonValue::Bool(true)}};
  const std::string sent = R"({"deletion_allowed":true})";
  const struct {
    const char* label;
    int status;
    std::string location;
    const char* method;  // of the request that follows
    bool keeps_body;
  } cases[] = {
      {"307 to the active server", 307, active->url() + "/v1/transit/keys/k/config", "PUT", true},
      {"308 keeps the method", 308, active->url() + "/v1/x", "PUT", true},
      {"303 turns PUT into GET", 303, active->url() + "/v1/x", "GET", false},
      {"301 turns PUT into GET", 301, active->url() + "/v1/x", "GET", false},
      {"302 to a relative path", 302, "/v1/elsewhere", "GET", false},
  };
  client().SetToken("s.tok");
  // Answers the followed request of the relative case; a request to any other path gets a 500, so
  // a wrong target cannot pass for success.
  server_->SetHandler([](const Recorded& r) {
    if (r.target == "/v1/elsewhere") return Json(200, R"({"data":{"at":"here"}})");
    return Answer(500);
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Serves the write itself; the request that follows is left to the handlers.
    server_->Script({Answer(c.status, "moved", {{"Location", c.location}})});
    const size_t before = active->requests().size() + server_->requests().size();
    auto r = Write(client(), "transit/keys/k/config", body);
    ASSERT_TRUE(r.ok()) << r.error().message();
    // Counted over both servers, because the second request may reach either: one redirect, one
    // request after it, no retry.
    ASSERT_EQ(active->requests().size() + server_->requests().size(), before + 2);
    // A relative location stays on the server that sent it, so the followed request is in that
    // server's record.
    const Recorded followed =
        c.location[0] == '/' ? server_->requests().back() : active->requests().back();
    EXPECT_EQ(followed.method, c.method);
    EXPECT_EQ(followed.body, c.keeps_body ? sent : "");
    // A request without a body has no length header at all, not a length of 0.
    EXPECT_EQ(
        followed.Header("Content-Length"),
        c.keeps_body ? std::optional<std::string>(std::to_string(sent.size())) : std::nullopt);
    EXPECT_EQ(followed.Header("X-Vault-Token"), "s.tok");
    EXPECT_EQ(followed.Header("X-Vault-Request"), "true");
    EXPECT_FALSE(followed.Header("Content-Type"));
  }
  // Redirects are followed within one attempt, so they cause no waits.
  EXPECT_TRUE(time_->sleeps.empty());
}

TEST_F(ExchangeRedirectTest, Limits) {
  // The handler reads this by reference, so changing it between calls changes the length of the
  // chain.
  int hops = 0;
  server_->SetHandler([&hops](const Recorded& r) {
    // The number at the end of the path is the step: "/v1/hop/3" leads to "/v1/hop/4" until the
    // step reaches hops.
    const int n = std::stoi(r.target.substr(r.target.rfind('/') + 1));
    if (n >= hops) return Json(200, R"({"data":{}})");
    return Answer(302, "", {{"Location", "/v1/hop/" + std::to_string(n + 1)}});
  });
  hops = 9;  // ten requests: still fine
  ASSERT_TRUE(Read(client(), "hop/0").ok());
  EXPECT_EQ(server_->requests().size(), 10u);

  // Steps 0 to 9 all redirect. The tenth answer points to step 10, which the error names but which
  // is not requested, so this call adds ten requests as well.
  hops = 10;
  auto r = Write(client(), "hop/0", {});
  ASSERT_FALSE(r.ok());
  // The text keeps the verb of the call, although the 302 answers turned its later requests into
  // GET.
  EXPECT_EQ(r.error().message(), "Put \"" + Url("/v1/hop/10") + "\": stopped after 10 redirects");
  EXPECT_EQ(server_->requests().size(), 20u);
  EXPECT_TRUE(time_->sleeps.empty());  // not retried
}

// A 301, 302 or 307 without a target fails the call. A 308 without one is taken as the answer
// itself, and since its status is below 400 its body is decoded into a record.
TEST_F(ExchangeRedirectTest, AnswersWithoutLocation) {
  for (int status : {301, 302, 307}) {
    SCOPED_TRACE(status);
    server_->Script({Answer(status)});
    auto r = Read(client(), "a");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "http: no Location header in response");
  }
  server_->Script({Json(308, R"({"data":{"kept":1}})")});
  auto kept = Read(client(), "a");
  ASSERT_TRUE(kept.ok() && *kept);
  // Three failed reads and the 308, each sent once.
  EXPECT_EQ(server_->requests().size(), 4u);
  EXPECT_TRUE(time_->sleeps.empty());
}

// The 303 turns the PUT into a GET on another path, and the error text names that last request.
// Whether a 404 is an error still goes by the method of the call, here PUT.
TEST_F(ExchangeRedirectTest, ApiErrorNamesTheLastRequest) {
  server_->Script(
      {Answer(303, "", {{"Location", "/v1/moved"}}), Json(404, R"({"errors":["gone"]})")});
  auto r = Write(client(), "transit/keys/k", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Error making API request.\n\nURL: GET " + Url("/v1/moved") +
                                     "\nCode: 404. Errors:\n\n* gone");
}

}  // namespace
}  // namespace diskwarden::bao
