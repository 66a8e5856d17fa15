// The four calls against a scripted loopback server: what goes on the wire, how answers are
// judged and decoded, and the 404 rule.
#include "internal/utils/bao/exchange.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <set>
#include <variant>

#include "internal/utils/bao/testing/test_client.h"
#include "tests/support/temp_dir.h"

namespace diskwarden::bao {
namespace {

using test::Answer;
using test::ExchangeFixture;
using test::Json;
using test::Recorded;
using test::Reply;

std::string Gzip(std::string_view text) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::set<std::string> HeaderNames(const Recorded& r) {
  std::set<std::string> names;
  for (const auto& h : r.headers) names.insert(h.first);
  return names;
}

using ExchangeFramingTest = ExchangeFixture;

TEST_F(ExchangeFramingTest, MethodsPathsHeadersAndBodies) {
  server_->SetHandler([](const Recorded&) { return Answer(204); });
  client().SetToken("s.tok");
  JsonObject create{{"type", JsonValue::String("aes256-gcm96")},
                    {"exportable", JsonValue::Bool(true)}};
  ASSERT_TRUE(Write(client(), "transit/keys/k", create).ok());
  ASSERT_TRUE(Write(client(), "transit/keys/k/rotate", JsonObject()).ok());
  ASSERT_TRUE(Read(client(), "transit//keys/./a b%/").ok());
  ASSERT_TRUE(Delete(client(), "transit/keys/k").ok());
  ASSERT_TRUE(RevokeSelf(client()).ok());

  auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 5u);
  const std::set<std::string> with_body = {"Host", "Accept-Encoding", "X-Vault-Request",
                                           "X-Vault-Token", "Content-Length"};
  const std::set<std::string> without_body = {"Host", "Accept-Encoding", "X-Vault-Request",
                                              "X-Vault-Token"};
  const struct {
    const char* method;
    const char* target;
    const char* body;
    bool has_length;
  } want[] = {
      {"PUT", "/v1/transit/keys/k", R"({"exportable":true,"type":"aes256-gcm96"})", true},
      {"PUT", "/v1/transit/keys/k/rotate", "{}", true},
      {"GET", "/v1/transit/keys/a%20b%25", "", false},
      {"DELETE", "/v1/transit/keys/k", "", false},
      {"PUT", "/v1/auth/token/revoke-self", "", true},
  };
  for (size_t i = 0; i < reqs.size(); ++i) {
    SCOPED_TRACE(want[i].target);
    EXPECT_EQ(reqs[i].method, want[i].method);
    EXPECT_EQ(reqs[i].target, want[i].target);
    EXPECT_EQ(reqs[i].body, want[i].body);
    EXPECT_EQ(HeaderNames(reqs[i]), want[i].has_length ? with_body : without_body);
    if (want[i].has_length) {
      EXPECT_EQ(reqs[i].Header("Content-Length"), std::to_string(std::strlen(want[i].body)));
    }
    EXPECT_EQ(reqs[i].Header("X-Vault-Request"), "true");
    EXPECT_EQ(reqs[i].Header("X-Vault-Token"), "s.tok");
    EXPECT_EQ(reqs[i].Header("Accept-Encoding"), "gzip");
    EXPECT_EQ(reqs[i].connection, 1);  // one connection for the whole run
  }
  EXPECT_EQ(server_->connections(), 1);
}

TEST_F(ExchangeFramingTest, LargeBodySentAtOnce) {
  server_->SetHandler([](const Recorded&) { return Answer(204); });
  const std::string big(2 << 20, 'v');
  ASSERT_TRUE(Write(client(), "a", {{"k", JsonValue::String(big)}}).ok());
  auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, "{\"k\":\"" + big + "\"}");
  EXPECT_FALSE(reqs[0].Header("Expect"));
  EXPECT_FALSE(reqs[0].Header("Content-Type"));
}

TEST_F(ExchangeFramingTest, NamespaceWrapTtlAndBasicAuthorization) {
  server_->SetHandler([](const Recorded&) { return Answer(204); });
  auto with_user = test::MakeTestClient(
      "http://user:p%40ss@127.0.0.1:" + std::to_string(server_->port()) + "/prefix//", {},
      test::FakePlatform(time_, env_));
  Client& c = *with_user.client;

  ASSERT_TRUE(Read(c, "a").ok());
  c.SetNamespace("team/");
  env_->Set("VAULT_WRAP_TTL", "5m");
  ASSERT_TRUE(Read(c, "a").ok());
  env_->Set("BAO_WRAP_TTL", "");  // set but empty hides its VAULT_ twin
  ASSERT_TRUE(Read(c, "a").ok());
  c.SetNamespace("");
  env_->Set("BAO_WRAP_TTL", "30s");
  ASSERT_TRUE(Read(c, "a").ok());

  auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 4u);
  const struct {
    std::optional<std::string> ns, wrap;
  } want[] = {{std::nullopt, std::nullopt},
              {"team/", "5m"},
              {"team/", std::nullopt},
              {std::nullopt, "30s"}};
  for (size_t i = 0; i < reqs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reqs[i].target, "/prefix/v1/a");
    EXPECT_EQ(reqs[i].Header("X-Vault-Namespace"), want[i].ns);
    EXPECT_EQ(reqs[i].Header("X-Vault-Wrap-TTL"), want[i].wrap);
    EXPECT_EQ(reqs[i].Header("Authorization"), "Basic dXNlcjpwQHNz");  // user:p@ss
    EXPECT_FALSE(reqs[i].Header("X-Vault-Token"));
  }
}

TEST_F(ExchangeFramingTest, UnsafeValuesAreNeverSent) {
  const std::string url = "\"" + Url("/v1/a") + "\"";
  const struct {
    const char* label;
    std::string token, ns, wrap;
    std::string error;
  } cases[] = {
      {"token with a line feed", "s.a\nb", "", "",
       "configured Vault token contains non-printable characters and cannot be used"},
      {"token with a tab", "s.a\tb", "", "",
       "configured Vault token contains non-printable characters and cannot be used"},
      {"namespace with CR LF", "", "ns\r\nX-Injected: 1", "",
       "Get " + url + ": invalid header field value for \"X-Vault-Namespace\""},
      {"wrap TTL with a line feed", "", "", "5m\nX-Injected: 1",
       "Get " + url + ": invalid header field value for \"X-Vault-Wrap-TTL\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    client().SetToken(c.token);
    client().SetNamespace(c.ns);
    env_->Set("BAO_WRAP_TTL", c.wrap);
    auto r = Read(client(), "a");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
  }
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_EQ(server_->connections(), 0);
  EXPECT_TRUE(time_->sleeps.empty());  // never retried
}

using ExchangeAnswerTest = ExchangeFixture;

TEST_F(ExchangeAnswerTest, SuccessBodies) {
  server_->Script({
      Answer(204, ""),
      Json(200, R"({"data":{"n":12345678901234567890,"other":1}})"),
      Json(200, R"({"foo":1})"),
      Json(200, R"({"errors":["x","y"],"foo":1})"),
      Json(200, " \n"),
      Json(200, Gzip(R"({"data":{"zipped":true}})"), {{"Content-Encoding", "gzip"}}),
      Json(303, R"({"data":{"no":"location"}})"),
  });
  auto empty = Write(client(), "a", {});
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(*empty);

  auto big = Read(client(), "a");
  ASSERT_TRUE(big.ok() && *big);
  EXPECT_EQ((*big)->data->at("n"), JsonValue::Number("12345678901234567890"));

  auto unknown = Read(client(), "a");
  ASSERT_TRUE(unknown.ok() && *unknown);
  EXPECT_EQ(*(*unknown)->data, (JsonObject{{"foo", JsonValue::Number("1")}}));

  auto joined = Read(client(), "a");
  ASSERT_FALSE(joined.ok());
  EXPECT_EQ(joined.error().message(), "x y");

  auto blank = Read(client(), "a");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().message(), "invalid JSON at offset 2: the document is empty");

  auto zipped = Read(client(), "a");
  ASSERT_TRUE(zipped.ok() && *zipped);
  EXPECT_EQ((*zipped)->data->at("zipped"), JsonValue::Bool(true));

  auto see_other = Read(client(), "a");  // 303 without Location is a success
  ASSERT_TRUE(see_other.ok() && *see_other);
  EXPECT_EQ((*see_other)->data->at("no"), JsonValue::String("location"));
  EXPECT_EQ(server_->connections(), 1);
}

TEST_F(ExchangeAnswerTest, ApiErrors) {
  const std::string url = Url("/v1/transit/keys/k");
  const struct {
    const char* label;
    Reply reply;
    std::string text;
  } cases[] = {
      {"errors with a namespace",
       Json(403, R"({"errors":["permission denied","second"]})", {{"X-Vault-Namespace", "team/"}}),
       "Error making API request.\n\nNamespace: team/\nURL: GET " + url +
           "\nCode: 403. Errors:\n\n* permission denied* second"},
      {"root namespace", Json(400, R"({"errors":["bad"]})", {{"X-Vault-Namespace", "root/"}}),
       "Error making API request.\n\nURL: GET " + url + "\nCode: 400. Errors:\n\n* bad"},
      {"a page from a proxy", Answer(400, "<html>\n<b>no</b>\n</html>\n"),
       "Error making API request.\n\nURL: GET " + url +
           "\nCode: 400. Raw Message:\n\n<html>\n<b>no</b>\n</html>\n"},
      {"501 is not retried", Json(501, R"({"errors":[]})"),
       "Error making API request.\n\nURL: GET " + url + "\nCode: 501. Errors:\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const size_t before = server_->requests().size();
    server_->Script({c.reply});
    auto r = Read(client(), "transit/keys/k");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.text);
    EXPECT_EQ(server_->requests().size(), before + 1);
  }
  EXPECT_TRUE(time_->sleeps.empty());
}

TEST_F(ExchangeAnswerTest, NotFoundRule) {
  const std::string api_error = "Error making API request.\n\nURL: PUT " +
                                Url("/v1/transit/keys/k") + "\nCode: 404. Errors:\n\n";
  const std::string raw_api_error = "Error making API request.\n\nURL: PUT " +
                                    Url("/v1/transit/keys/k") + "\nCode: 404. Raw Message:\n\n";
  const struct {
    const char* body;
    // Read: a record (true), none (false) or this error. Write: none or this error.
    std::variant<bool, std::string> read;
    std::string write_error;  // empty: no record, no error
  } cases[] = {
      {" \n\t", false, ""},
      {"", false, raw_api_error},
      {R"({"errors":[]})", false, api_error},
      {R"({"errors":[]}
)",
       false, api_error},
      {R"({"request_id":"r","data":{}})", false, api_error},
      {R"({"data":{"a":1}})", true, api_error},
      {R"({"warnings":["w"]})", true, api_error},
      {R"({"errors":["x","y"],"other":1})", std::string("x y"), "x y"},
      {"<html>", std::string("invalid JSON at offset 0: invalid value"),
       "invalid JSON at offset 0: invalid value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server_->Script({Answer(404, c.body), Answer(404, c.body)});
    auto read = Read(client(), "transit/keys/k");
    if (auto* error = std::get_if<std::string>(&c.read)) {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().message(), *error);
    } else {
      ASSERT_TRUE(read.ok()) << read.error().message();
      EXPECT_EQ(read->has_value(), std::get<bool>(c.read));
    }
    auto write = Write(client(), "transit/keys/k", {});
    if (c.write_error.empty()) {
      ASSERT_TRUE(write.ok()) << write.error().message();
      EXPECT_FALSE(*write);
    } else {
      ASSERT_FALSE(write.ok());
      EXPECT_EQ(write.error().message(), c.write_error);
    }
  }
  server_->Script({Answer(404, "")});
  auto del = Delete(client(), "transit/keys/k");
  ASSERT_FALSE(del.ok());
  EXPECT_EQ(del.error().message(), "Error making API request.\n\nURL: DELETE " +
                                       Url("/v1/transit/keys/k") + "\nCode: 404. Raw Message:\n\n");
}

TEST_F(ExchangeAnswerTest, RevocationDoesNotReadTheBody) {
  server_->Script({
      Answer(204, ""),
      Json(200, std::string(100000, ' ')),
      Json(403, R"({"errors":["permission denied"]})"),
  });
  EXPECT_TRUE(RevokeSelf(client()).ok());
  EXPECT_TRUE(RevokeSelf(client()).ok());
  Status denied = RevokeSelf(client());
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().message(), "Error making API request.\n\nURL: PUT " +
                                          Url("/v1/auth/token/revoke-self") +
                                          "\nCode: 403. Errors:\n\n* permission denied");
  // The unread answer closed its connection.
  auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].connection, 1);
  EXPECT_EQ(reqs[2].connection, 2);
}

TEST_F(ExchangeAnswerTest, BodyCutShortIsAReadError) {
  server_->Script({test::RawThenClose("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"data\":")});
  auto r = Read(client(), "a");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "transfer closed with 92 bytes remaining to read");
  EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(ExchangeAnswerTest, UnixSocketAddress) {
  test::TempDir dir;
  const std::string path = dir.File("bao.sock");
  test::LoopbackServer::Options options;
  options.unix_socket = path;
  auto unix_server = test::LoopbackServer::Start(options);
  ASSERT_TRUE(unix_server);
  unix_server->SetHandler([](const Recorded&) { return Answer(204); });
  auto made = test::MakeTestClient("unix://" + path, {}, test::FakePlatform(time_, env_));
  env_->Set("HTTP_PROXY", "http://127.0.0.1:1");  // never used for a socket
  ASSERT_TRUE(Read(*made.client, "transit/keys/k").ok());
  ASSERT_TRUE(Read(*made.client, "transit/keys/k").ok());
  auto reqs = unix_server->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/v1/transit/keys/k");
  EXPECT_EQ(reqs[0].Header("Host"), "localhost");
  EXPECT_EQ(unix_server->connections(), 1);
}

}  // namespace
}  // namespace diskwarden::bao
