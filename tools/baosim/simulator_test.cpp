/*
 * Drives a Simulator in process, without sockets, by passing requests straight to Handle. The
 * fixture supplies a fixed clock, counted random bytes and a waiter that only records delays, so
 * answers can be compared exactly and no test sleeps. Tests set up rules, keys, state and time
 * through the admin paths, then send ordinary requests to see the effect.
 */
#include "tools/baosim/simulator.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tools/baosim/testing/test_support.h"

namespace diskwarden::baosim {
namespace {

using test::CountingRandom;
using test::FakeClock;
using test::Member;
using test::Req;

// Each test gets a new simulator, so rule ids and log numbers start at 1 again and exact values
// such as /_baosim/faults/1 can be used.
class BaosimSimulatorTest : public ::testing::Test {
 protected:
  BaosimSimulatorTest() : sim_(test::OneRoleConfig(), random_, clock_) {}

  // Uses connection 7 throughout, which the request log test looks for. The waiter returns true at
  // once, as if the delay had run its course, and keeps the duration in waits_.
  Outcome Send(HttpRequest req) {
    return sim_.Handle(req, 7, [this](std::chrono::milliseconds d) {
      waits_.push_back(d);
      return true;
    });
  }

  // Adds the right admin secret and keeps only the response. Tests of a missing or wrong secret
  // call Send directly.
  HttpResponse Admin(const std::string& method, const std::string& path,
                     const std::string& body = "") {
    return Send(Req(method, path, body, {{"X-Baosim-Admin", test::kSimulatorAdminToken}})).response;
  }

  // Goes through Handle like any client, so a login takes a number in the request log and can be
  // hit by a fault rule. Gives an empty string if the answer holds no client_token.
  std::string Login() {
    return Member(Send(Req("PUT", "/v1/auth/approle/login", test::kSimulatorLogin)).response.body,
                  "client_token");
  }

  // sim_ is built from references to random_ and clock_, so both must stay declared before it:
  // they are then constructed earlier and destroyed later.
  CountingRandom random_;
  FakeClock clock_;
  Simulator sim_;
  std::vector<std::chrono::milliseconds> waits_;
};

TEST_F(BaosimSimulatorTest, AdminNeedsItsSecret) {
  auto none = Send(Req("GET", "/_baosim/requests")).response;
  EXPECT_EQ(none.status, 403);
  EXPECT_EQ(none.body, "{\"errors\":[\"admin token missing or wrong\"]}\n");
  // Differs from the real secret only in the case of its last letter.
  auto wrong = Send(Req("GET", "/_baosim/requests", "", {{"X-Baosim-Admin", "admin-secreT"}}));
  EXPECT_EQ(wrong.response.status, 403);
  // With the right secret an unknown admin path gives 404; the 403 above comes from the secret
  // alone.
  EXPECT_EQ(Admin("GET", "/_baosim/nothing").status, 404);

  SimulatorConfig off = test::OneRoleConfig();
  off.admin_token.clear();
  Simulator closed(off, random_, clock_);
  auto r = closed.Handle(Req("GET", "/_baosim/requests", "", {{"X-Baosim-Admin", ""}}), 1,
                         [](std::chrono::milliseconds) { return true; });
  // With the admin API off the answer is 404 with no message, not the 403 that would show that the
  // path exists.
  EXPECT_EQ(r.response.status, 404);
  EXPECT_EQ(r.response.body, "{\"errors\":[]}\n");
}

TEST_F(BaosimSimulatorTest, RespondFaultTakesTheNextRequestsThenTheModelAnswers) {
  auto added = Admin("POST", "/_baosim/faults",
                     R"({"method":"PUT","path":"/v1/auth/approle/login","count":2,"status":503,)"
                     R"("headers":{"Retry-After":"5"},"body":"{\"errors\":[]}\n"})");
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(added.body, "{\"id\":1}\n");
  // Another method on the same path is not taken.
  EXPECT_EQ(Send(Req("GET", "/v1/auth/approle/login")).response.status, 405);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    auto r = Send(Req("PUT", "/v1/auth/approle/login", "{}")).response;
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(*r.Header("Retry-After"), "5");
    // The rule names no Content-Type; it comes from JsonResponse, and the rule's own headers are
    // set on top of it.
    EXPECT_EQ(*r.Header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, "{\"errors\":[]}\n");
  }
  // The two PUTs in the loop used up the count of 2. The third reaches the model, which refuses
  // the body without credentials.
  EXPECT_EQ(Send(Req("PUT", "/v1/auth/approle/login", "{}")).response.status, 400);
  // A rule whose count has run out leaves the list.
  EXPECT_EQ(Admin("GET", "/_baosim/faults").body, "{\"faults\":[]}\n");
  EXPECT_TRUE(waits_.empty());
}

TEST_F(BaosimSimulatorTest, CloseDelayAndPrefixRules) {
  // A count of 0 means no limit, and the trailing * matches any path that starts with
  // /v1/transit/.
  ASSERT_EQ(Admin("POST", "/_baosim/faults",
                  R"({"path":"/v1/transit/*","action":"close","delay_ms":250,"count":0})")
                .status,
            200);
  // The login path lies outside the rule's prefix, so a token can be had while the rule is active.
  std::string t = Login();
  for (const char* path : {"/v1/transit/keys/a", "/v1/transit/export/encryption-key/a/latest"}) {
    SCOPED_TRACE(path);
    auto out = Send(Req("GET", path, "", {{"X-Vault-Token", t}}));
    EXPECT_TRUE(out.close);
  }
  // One wait for each closed request: the delay applies to a close rule too and comes before the
  // drop.
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250),
                                                            std::chrono::milliseconds(250)}));
  // An unlimited rule stays until it is deleted. The second delete finds nothing and gets 404.
  EXPECT_EQ(Admin("DELETE", "/_baosim/faults/1").status, 204);
  EXPECT_EQ(Admin("DELETE", "/_baosim/faults/1").status, 404);

  ASSERT_EQ(Admin("PUT", "/_baosim/faults",
                  R"({"path":"/v1/transit/keys/a","action":"delay","delay_ms":40})")
                .status,
            200);
  auto delayed = Send(Req("GET", "/v1/transit/keys/a", "", {{"X-Vault-Token", t}}));
  EXPECT_FALSE(delayed.close);
  // The delay action sets no answer of its own. This 404 is the model's, since key a was never
  // created.
  EXPECT_EQ(delayed.response.status, 404);
  EXPECT_EQ(waits_.back(), std::chrono::milliseconds(40));
}

// "503 on 20 % of requests": about that share over many requests, the same requests for the
// same seed, other ones for another seed; `skip` lets requests through before the rule starts.
TEST_F(BaosimSimulatorTest, ProbabilityRulesAreSeededAndSkipComesFirst) {
  // Clears all rules before adding the given one, so each run starts with a new rule and nothing
  // carries over from the last. Returns one character per request, x where the rule answered.
  auto pattern = [this](const std::string& rule) {
    EXPECT_EQ(Admin("DELETE", "/_baosim/faults").status, 204);
    EXPECT_EQ(Admin("POST", "/_baosim/faults", rule).status, 200);
    std::string taken;
    for (int i = 0; i < 1000; ++i) {
      taken += Send(Req("GET", "/v1/sys/health")).response.status == 503 ? 'x' : '.';
    }
    return taken;
  };
  // The closing brace is left off so that each call can append a seed or just end the object.
  const std::string rule = R"({"path":"/v1/sys/health","status":503,"count":0,"probability":0.2)";
  const std::string first = pattern(rule + R"(,"seed":42})");
  const auto hits = std::count(first.begin(), first.end(), 'x');
  // The expected share is 0.2 * 1000 = 200 hits with a standard deviation of about 13, so the
  // bounds lie roughly four deviations out. The seed is fixed, so the result does not vary between
  // runs.
  EXPECT_GT(hits, 150);
  EXPECT_LT(hits, 250);
  EXPECT_EQ(pattern(rule + R"(,"seed":42})"), first);
  EXPECT_NE(pattern(rule + R"(,"seed":43})"), first);
  // A rule without a seed behaves as if it had seed 0.
  EXPECT_EQ(pattern(rule + "}"), pattern(rule + R"(,"seed":0})"));
  // Probability 0 is kept as a real value and takes nothing, even with an unlimited count. This
  // rule stays in place ahead of the 500 rule added next, which sees the requests it passes over.
  EXPECT_EQ(pattern(R"({"path":"/v1/sys/health","status":503,"count":0,"probability":0})"),
            std::string(1000, '.'));

  // Not taken, a request goes on to later rules; a count is used up only by requests taken.
  EXPECT_EQ(Admin("POST", "/_baosim/faults",
                  R"({"path":"/v1/sys/health","status":500,"count":2,"skip":1})")
                .status,
            200);
  std::vector<int> statuses;
  for (int i = 0; i < 5; ++i)
    statuses.push_back(Send(Req("GET", "/v1/sys/health")).response.status);
  // The first request is skipped, the next two use up the count of 2, and the last two reach the
  // model.
  EXPECT_EQ(statuses, (std::vector<int>{200, 500, 500, 200, 200}));
}

TEST_F(BaosimSimulatorTest, FaultRulesAreChecked) {
  struct Case {
    const char* label;
    const char* body;
    // The message as it appears inside the JSON body, so quotes in it carry a backslash.
    const char* error;
  };
  // Each body breaks one rule, except the typo, which also leaves status missing: the unknown
  // member is the error reported. In the header case the JSON escapes become a real CR and LF,
  // which would otherwise start a second header line.
  const Case cases[] = {
      {"no path", R"({"status":500})", "path is required"},
      {"no status", R"({"path":"/x"})", "status must be between 100 and 599"},
      {"bad action", R"({"path":"/x","action":"explode"})",
       "action must be respond, close, delay or cut"},
      {"probability above 1", R"({"path":"/x","status":500,"probability":1.5})",
       "probability must be a number from 0 to 1"},
      {"probability as text", R"({"path":"/x","status":500,"probability":"0.5"})",
       "probability must be a number from 0 to 1"},
      {"negative skip", R"({"path":"/x","status":500,"skip":-1})", "skip must not be negative"},
      {"typo", R"({"path":"/x","statsu":500})", "unknown member \\\"statsu\\\""},
      {"header injection", R"({"path":"/x","status":500,"headers":{"A":"b\r\nC: d"}})",
       "header \\\"A\\\" is not allowed in HTTP"},
      {"negative count", R"({"path":"/x","status":500,"count":-1})", "count must not be negative"},
      {"not JSON", "{", "error parsing JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = Admin("POST", "/_baosim/faults", c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, std::string("{\"errors\":[\"") + c.error + "\"]}\n");
  }
}

TEST_F(BaosimSimulatorTest, RequestLogTokensKeysStateAndReset) {
  std::string t = Login();
  Send(Req("PUT", "/v1/transit/keys/vol1?x=1", R"({"exportable":true})",
           {{"X-Vault-Token", t}, {"X-Vault-Request", "true"}}));
  // The login was seq 1, so this request is 2. The time is 1735689600 s plus 486186600 ns, cut to
  // whole milliseconds. The query is split from the path, and header names appear in lower case,
  // with request before token although they were sent the other way round.
  auto log = Admin("GET", "/_baosim/requests").body;
  EXPECT_NE(log.find("{\"seq\":2,\"connection\":7,\"time_ms\":1735689600486,\"method\":\"PUT\","
                     "\"path\":\"/v1/transit/keys/vol1\",\"query\":\"x=1\",\"headers\":{"
                     "\"x-vault-request\":[\"true\"],\"x-vault-token\":[\"" +
                     t +
                     "\"]},"
                     "\"body\":\"{\\\"exportable\\\":true}\",\"body_size\":19,\"status\":200,"
                     "\"fault\":null}"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("/_baosim/"), std::string::npos);  // admin calls are not logged

  auto tokens = Admin("GET", "/_baosim/tokens").body;
  EXPECT_NE(tokens.find("\"token\":\"" + t + "\""), std::string::npos);
  EXPECT_NE(tokens.find("\"type\":\"service\""), std::string::npos);
  // t was the only token, so revoking it must leave the list empty.
  Send(Req("PUT", "/v1/auth/token/revoke-self", "", {{"X-Vault-Token", t}}));
  EXPECT_EQ(Admin("GET", "/_baosim/tokens").body, "{\"tokens\":[]}\n");

  auto key = Admin("POST", "/_baosim/keys",
                   R"({"namespace":"","name":"pre","exportable":false,"versions":3})");
  ASSERT_EQ(key.status, 200) << key.body;
  EXPECT_NE(key.body.find("\"name\":\"pre\",\"type\":\"aes256-gcm96\",\"exportable\":false,"
                          "\"deletion_allowed\":false,\"latest_version\":3"),
            std::string::npos)
      << key.body;
  EXPECT_EQ(Admin("POST", "/_baosim/keys", R"({"name":"pre"})").body,
            "{\"errors\":[\"key pre already existed\"]}\n");
  EXPECT_EQ(Admin("POST", "/_baosim/keys", R"({"name":"x","namespace":"nope"})").body,
            "{\"errors\":[\"namespace not found\"]}\n");

  EXPECT_EQ(Admin("PUT", "/_baosim/state", R"({"sealed":true})").body,
            "{\"sealed\":true,\"standby\":\"\"}\n");
  // The same login body gets 400 from an unsealed model, so the 503 shows that the seal is checked
  // before the credentials.
  EXPECT_EQ(Send(Req("PUT", "/v1/auth/approle/login", "{}")).response.status, 503);
  // The trailing slash of the standby address is dropped when it is stored.
  EXPECT_EQ(
      Admin("PUT", "/_baosim/state", R"({"sealed":false,"standby":"http://127.0.0.1:9/"})").body,
      "{\"sealed\":false,\"standby\":\"http://127.0.0.1:9\"}\n");
  EXPECT_EQ(Admin("PUT", "/_baosim/state", R"({"standby":"ftp://x"})").status, 400);

  // The standby address, log entries and a key are all still set here, so the checks below show
  // that reset clears each of them.
  EXPECT_EQ(Admin("POST", "/_baosim/reset").status, 204);
  EXPECT_EQ(Admin("GET", "/_baosim/state").body, "{\"sealed\":false,\"standby\":\"\"}\n");
  EXPECT_EQ(Admin("GET", "/_baosim/requests").body, "{\"requests\":[]}\n");
  EXPECT_EQ(Admin("GET", "/_baosim/keys").body, "{\"keys\":[]}\n");
}

// The admin clock moves the model's time: tokens expire and keys rotate themselves by it.
TEST_F(BaosimSimulatorTest, AdminClockMovesTheModelsTime) {
  // The fake clock's 486186600 ns are printed without the trailing zeros.
  EXPECT_EQ(Admin("GET", "/_baosim/clock").body,
            "{\"now\":\"2025-01-01T00:00:00.4861866Z\",\"offset_seconds\":0}\n");
  std::string t = Login();
  auto made = Send(Req("PUT", "/v1/transit/keys/vol1", R"({"auto_rotate_period":"1h"})",
                       {{"X-Vault-Token", t}}));
  ASSERT_EQ(made.response.status, 200) << made.response.body;
  struct Case {
    const char* body;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {R"({"advance_seconds":3600})", 200,
       "{\"now\":\"2025-01-01T01:00:00.4861866Z\",\"offset_seconds\":3600}\n"},
      {R"({"advance_seconds":-1})", 400, "{\"errors\":[\"advance_seconds cannot be negative\"]}\n"},
      {R"({"advance":1})", 400, "{\"errors\":[\"unknown member \\\"advance\\\"\"]}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = Admin("PUT", "/_baosim/clock", c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.answer);
  }
  // The clock moved by exactly the key's one-hour period, which is enough for one rotation, from
  // version 1 to 2. Only the first case moved it; the others were refused.
  EXPECT_NE(Admin("GET", "/_baosim/keys").body.find("\"latest_version\":2,"), std::string::npos);
  // The login token's 32 days run out.
  Admin("PUT", "/_baosim/clock", R"({"advance_seconds":2764800})");
  // The token is now 3600 + 2764800 seconds old, an hour past its 32 days. The key still exists,
  // so the 403 is due to the token.
  EXPECT_EQ(Send(Req("GET", "/v1/transit/keys/vol1", "", {{"X-Vault-Token", t}})).response.status,
            403);
  // Reset also takes back the clock's offset. The fake clock itself never moved, so the starting
  // time returns exactly.
  EXPECT_EQ(Admin("POST", "/_baosim/reset").status, 204);
  EXPECT_EQ(Admin("GET", "/_baosim/clock").body,
            "{\"now\":\"2025-01-01T00:00:00.4861866Z\",\"offset_seconds\":0}\n");
}

}  // namespace
}  // namespace diskwarden::baosim
