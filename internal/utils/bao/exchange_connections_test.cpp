// Which failed calls leave the shared connection open for the next call, and which close it.
// Fake time, a scripted loopback server.
#include <gtest/gtest.h>

#include "internal/utils/bao/exchange.h"
#include "internal/utils/bao/testing/test_client.h"

namespace diskwarden::bao {
namespace {

using test::Answer;
using test::Json;
using test::Reply;

using ExchangeConnectionsTest = test::ExchangeFixture;

// Each case puts a failing read between two good ones and compares their connection numbers: the
// same number means the failure left the connection open.
TEST_F(ExchangeConnectionsTest, AfterAFailedCall) {
  // The hop leads to itself, so ten copies use up the redirect limit.
  const Reply hop = Answer(302, "", {{"Location", "/v1/hop"}});
  const std::string url = "\"" + Url("/v1/a") + "\"";
  const struct {
    const char* label;
    std::vector<Reply> replies;
    std::string unsafe_namespace;  // not empty: the call sends nothing
    std::string error;
    bool kept;
  } cases[] = {
      {"a redirect without Location",
       {Answer(301)},
       "",
       "http: no Location header in response",
       true},
      {"an API error",
       {Json(403, R"({"errors":["permission denied"]})")},
       "",
       "Error making API request.\n\nURL: GET " + Url("/v1/a") +
           "\nCode: 403. Errors:\n\n* permission denied",
       true},
      {"a body that cannot be decoded",
       {Json(200, "[1]")},
       "",
       "cannot decode the answer: the body holds an array, not an object",
       true},
      {"too many redirects", std::vector<Reply>(10, hop), "",
       "Get \"" + Url("/v1/hop") + "\": stopped after 10 redirects", false},
      {"a header value refused before sending",
       {},
       "ns\nX-Injected: 1",
       "Get " + url + ": invalid header field value for \"X-Vault-Namespace\"",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The outer two answers serve the "before" and "after" reads; a failing read that took too
    // many or too few answers would disturb the last one.
    std::vector<Reply> script{Json(200, "{}")};
    script.insert(script.end(), c.replies.begin(), c.replies.end());
    script.push_back(Json(200, "{}"));
    server_->Script(script);

    ASSERT_TRUE(Read(client(), "before").ok());
    const int before = server_->requests().back().connection;
    // A line break makes the header value invalid, so that case reaches no server. In the other
    // cases the empty value adds no header.
    client().SetNamespace(c.unsafe_namespace);
    auto failed = Read(client(), "a");
    // Reset first, or the "after" read would be refused as well.
    client().SetNamespace("");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), c.error);
    ASSERT_TRUE(Read(client(), "after").ok());
    EXPECT_EQ(server_->requests().back().connection == before, c.kept);
  }
  EXPECT_TRUE(time_->sleeps.empty());  // none of them retried
}

}  // namespace
}  // namespace diskwarden::bao
