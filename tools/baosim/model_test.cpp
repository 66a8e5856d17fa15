/*
 * Sends requests straight into a simulated key server's handler and compares statuses, bodies and
 * headers, in many cases byte for byte. A fixture rebuilt for every test holds the model, a fake
 * clock and a counting random source, so keys, tokens and time do not carry over between tests.
 * Small helpers feed the model: one logs in and returns a token, another attaches a token to later
 * calls. Values that change from call to call, such as request ids, are masked before whole bodies
 * are compared. Within a test the order of calls matters, because later requests act on the keys
 * and tokens that earlier ones left behind.
 */
#include "tools/baosim/model.h"

#include <gtest/gtest.h>

#include "tools/baosim/testing/test_support.h"

namespace diskwarden::baosim {
namespace {

using test::CountingRandom;
using test::FakeClock;
using test::Mask;
using test::Member;
using test::Req;

// The complete answer for a new exportable key, used for both the create and the read. Comparing
// whole text pins the field order, the null members at the end and the final newline as well as
// the values. The key is not derived, so convergent_encryption and kdf are absent. Version 1
// carries 1735689600, the whole second at which the fake clock starts; its fraction of a second is
// dropped.
const char kRecordV1[] =
    "{\"request_id\":\"*\",\"lease_id\":\"\",\"renewable\":false,\"lease_duration\":0,"
    "\"data\":{\"allow_plaintext_backup\":false,\"auto_rotate_period\":0,"
    "\"deletion_allowed\":false,\"derived\":false,\"exportable\":true,\"imported_key\":false,"
    "\"keys\":{\"1\":1735689600},\"latest_version\":1,\"min_available_version\":0,"
    "\"min_decryption_version\":1,\"min_encryption_version\":0,\"name\":\"vol1\","
    "\"soft_deleted\":false,\"supports_decryption\":true,\"supports_derivation\":true,"
    "\"supports_encryption\":true,\"supports_signing\":false,\"type\":\"aes256-gcm96\"},"
    "\"wrap_info\":null,\"warnings\":null,\"auth\":null}\n";

class BaosimModelTest : public ::testing::Test {
 protected:
  // Config() is called while the fixture is still under construction, which works because it is
  // static and touches no members.
  BaosimModelTest() : model_(Config(), random_, clock_) {}

  static ModelConfig Config() {
    ModelConfig c;
    // A role is given as name, role_id and secret_id. The name comes back as role_name in the
    // login metadata, and the second role can log in with its role_id alone.
    c.roles = {{"dw", "role-1", "secret-1"}, {"open", "role-open", ""}};
    // team2 is deliberately not an entry of its own: the Namespaces test expects it to exist as
    // the parent of team2/sub.
    c.namespaces = {"team1", "team2/sub"};
    // Login answers repeat this number as lease_duration, and TokenRules steps the clock to 1199
    // and then 1200 seconds to hit the exact expiry, so changing it means changing both.
    c.token_ttl_seconds = 1200;
    return c;
  }

  // Sends one request with no token unless the caller puts one in the headers. The header list is
  // taken by value so that it can be moved into the request without disturbing the caller's copy.
  HttpResponse Call(const std::string& method, const std::string& path,
                    const std::string& body = "", HeaderList headers = {}) {
    return model_.Handle(Req(method, path, body, std::move(headers)));
  }

  // Logs in as the first role and returns the new token. The namespace header is sent only when a
  // namespace is given, so the plain form logs in at the root.
  std::string Login(const std::string& ns = "") {
    HeaderList h;
    if (!ns.empty()) h.emplace_back("X-Vault-Namespace", ns);
    auto r =
        Call("PUT", "/v1/auth/approle/login", R"({"role_id":"role-1","secret_id":"secret-1"})", h);
    // This has to be EXPECT rather than ASSERT, since gtest's fatal assertions return void and
    // cannot be used in a function that returns a value. A failed login is therefore recorded, but
    // the calling test carries on with whatever Member finds.
    EXPECT_EQ(r.status, 200) << r.body;
    return Member(r.body, "client_token");
  }

  // Appends the token to its own copy of the headers, so a list such as in_team1 or wrap can be
  // reused for several calls and tokens.
  HttpResponse As(const std::string& token, const std::string& method, const std::string& path,
                  const std::string& body = "", HeaderList headers = {}) {
    headers.emplace_back("X-Vault-Token", token);
    return Call(method, path, body, std::move(headers));
  }

  // The model is declared last because its constructor takes the random source and the clock, and
  // members are built in declaration order. It keeps following this clock afterwards: Advance()
  // changes which tokens are still accepted.
  CountingRandom random_;
  FakeClock clock_;
  Model model_;
};

TEST_F(BaosimModelTest, LoginAnswerHasTheAuthBlockInServerOrder) {
  auto r = Call("PUT", "/v1/auth/approle/login", R"({"role_id":"role-1","secret_id":"secret-1"})");
  EXPECT_EQ(r.status, 200);
  // The four masked members are generated for each answer or role; everything else must match
  // exactly, including the role's name in metadata and the lease of 1200 seconds from the
  // configuration.
  EXPECT_EQ(Mask(r.body, {"request_id", "client_token", "accessor", "entity_id"}),
            "{\"request_id\":\"*\",\"lease_id\":\"\",\"renewable\":false,\"lease_duration\":0,"
            "\"data\":null,\"wrap_info\":null,\"warnings\":null,\"auth\":{\"client_token\":\"*\","
            "\"accessor\":\"*\",\"policies\":[\"default\"],\"token_policies\":[\"default\"],"
            "\"metadata\":{\"role_name\":\"dw\"},\"lease_duration\":1200,\"renewable\":true,"
            "\"entity_id\":\"*\",\"token_type\":\"service\",\"orphan\":true,"
            "\"mfa_requirement\":null,\"num_uses\":0}}\n");
  // Fatal, because the next line dereferences the pointer that Header() returns.
  ASSERT_NE(r.Header("Content-Type"), nullptr);
  EXPECT_EQ(*r.Header("Content-Type"), "application/json");
  EXPECT_EQ(*r.Header("Cache-Control"), "no-store");
  auto live = model_.LiveTokens();
  // The size is asserted first so that live[0] below is never read from an empty list. One login
  // must leave exactly one live token, and it must be the one handed to the client.
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].token, Member(r.body, "client_token"));
  EXPECT_EQ(live[0].token.substr(0, 2), "s.");
  // The same role keeps its entity across logins.
  auto again =
      Call("POST", "/v1/auth/approle/login", R"({"role_id":"role-1","secret_id":"secret-1"})");
  EXPECT_EQ(Member(again.body, "entity_id"), Member(r.body, "entity_id"));
  EXPECT_NE(Member(again.body, "client_token"), Member(r.body, "client_token"));
}

// Each refused login must answer with the exact error text, and none may leave a token behind,
// which is checked once after the loop.
TEST_F(BaosimModelTest, LoginFailures) {
  struct Case {
    const char* label;
    std::string body;
    int status;
    std::string errors;
  };
  // The rows also fix the order of the checks. A missing role_id is reported before a missing
  // secret_id, as the row with both null shows, and an unknown role gets the same text as a wrong
  // secret. An empty body counts as an object without members, while an array or a bare string is
  // a parse error.
  const Case cases[] = {
      {"no role_id", R"({"secret_id":"secret-1"})", 400, R"(["missing role_id"])"},
      {"empty role_id", R"({"role_id":"","secret_id":"secret-1"})", 400, R"(["missing role_id"])"},
      {"blank role_id", R"({"role_id":"  ","secret_id":"x"})", 400, R"(["missing role_id"])"},
      {"null role_id", R"({"role_id":null,"secret_id":null})", 400, R"(["missing role_id"])"},
      {"unknown role", R"({"role_id":"nope","secret_id":"secret-1"})", 400,
       R"(["invalid role or secret ID"])"},
      {"no secret_id", R"({"role_id":"role-1"})", 400, R"(["missing secret_id"])"},
      {"null secret_id", R"({"role_id":"role-1","secret_id":null})", 400,
       R"(["missing secret_id"])"},
      {"wrong secret_id", R"({"role_id":"role-1","secret_id":"secret-2"})", 400,
       R"(["invalid role or secret ID"])"},
      {"not JSON", "{role_id:", 400, R"(["error parsing JSON"])"},
      {"array body", "[1,2]", 400, R"(["error parsing JSON"])"},
      {"string body", "\"x\"", 400, R"(["error parsing JSON"])"},
      {"empty body", "", 400, R"(["missing role_id"])"},
      {"object member", R"({"role_id":{"a":1}})", 400,
       R"(["error converting input {\"a\":1} for field \"role_id\""])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = Call("PUT", "/v1/auth/approle/login", c.body);
    EXPECT_EQ(r.status, c.status);
    // The errors column holds the JSON array as it appears on the wire, so quotes inside a message
    // are already escaped in the table.
    EXPECT_EQ(r.body, "{\"errors\":" + c.errors + "}\n");
  }
  EXPECT_TRUE(model_.LiveTokens().empty());
}

TEST_F(BaosimModelTest, LoginTakesSpacesAroundIdsAndRolesWithoutSecretId) {
  // Inside the raw string the \n is a JSON escape, so the server receives a secret_id ending in a
  // real line break and must still match it to secret-1.
  EXPECT_EQ(
      Call("PUT", "/v1/auth/approle/login", R"({"role_id":" role-1 ","secret_id":"secret-1\n"})")
          .status,
      200);
  auto open = Call("PUT", "/v1/auth/approle/login", R"({"role_id":"role-open"})");
  EXPECT_EQ(open.status, 200);
  EXPECT_NE(open.body.find("\"metadata\":{\"role_name\":\"open\"}"), std::string::npos);
  // Trailing garbage after the first JSON value is not read.
  EXPECT_EQ(Call("PUT", "/v1/auth/approle/login", R"({"role_id":"role-open"} xyz)").status, 200);
}

// Follows tokens from absent and unknown through valid, revoked and expired. The key vol1 is never
// created here, so 404 means the token was accepted and the lookup ran, while 403 means the
// request stopped at the token.
TEST_F(BaosimModelTest, TokenRules) {
  const std::string denied = "{\"errors\":[\"permission denied\"]}\n";
  auto none = Call("GET", "/v1/transit/keys/vol1");
  EXPECT_EQ(none.status, 403);
  EXPECT_EQ(none.body, denied);
  EXPECT_EQ(As("s.unknown", "GET", "/v1/transit/keys/vol1").body, denied);
  // A login ignores whatever token comes with it, even an invalid one.
  EXPECT_EQ(Call("PUT", "/v1/auth/approle/login", R"({"role_id":"role-open"})",
                 {{"X-Vault-Token", "s.bogus"}})
                .status,
            200);

  std::string token = Login();
  EXPECT_EQ(As(token, "GET", "/v1/transit/keys/vol1").status, 404);
  // The same token must also work as a bearer token in the Authorization header.
  EXPECT_EQ(Call("GET", "/v1/transit/keys/vol1", "", {{"Authorization", "Bearer " + token}}).status,
            404);

  auto revoked = As(token, "PUT", "/v1/auth/token/revoke-self");
  EXPECT_EQ(revoked.status, 204);
  EXPECT_EQ(revoked.body, "");
  EXPECT_EQ(*revoked.Header("Content-Type"), "application/json");
  // Revoking is not repeatable: the token is already gone, so the second call fails like any
  // request with an unknown token.
  auto again = As(token, "PUT", "/v1/auth/token/revoke-self");
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(again.body, denied);
  EXPECT_EQ(As(token, "GET", "/v1/transit/keys/vol1").status, 403);

  std::string expiring = Login();
  // The lifetime is 1200 seconds and its end is exclusive: at 1199 the token still works, and one
  // second later, at exactly 1200, it is refused.
  clock_.Advance(std::chrono::seconds(1199));
  EXPECT_EQ(As(expiring, "GET", "/v1/transit/keys/vol1").status, 404);
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(As(expiring, "GET", "/v1/transit/keys/vol1").status, 403);
  EXPECT_TRUE(model_.LiveTokens().empty());  // the first login's token expired as well
}

// Takes one key through absent, created, rotated, refused deletion, permitted deletion and absent
// again. Each step relies on the state left by the one before.
TEST_F(BaosimModelTest, KeyLifecycleAnswers) {
  std::string t = Login();
  const std::string kMask[] = {"request_id"};
  auto missing = As(t, "GET", "/v1/transit/keys/vol1");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "{\"errors\":[]}\n");
  // The body is 13 characters of JSON and one line break, with no spaces.
  EXPECT_EQ(missing.body.size(), 14u);

  auto created =
      As(t, "PUT", "/v1/transit/keys/vol1", R"({"exportable":true,"type":"aes256-gcm96"})");
  EXPECT_EQ(created.status, 200);
  EXPECT_EQ(Mask(created.body, {"request_id"}), kRecordV1);
  auto read = As(t, "GET", "/v1/transit/keys/vol1");
  EXPECT_EQ(Mask(read.body, {"request_id"}), kRecordV1);
  // Create and read return the same record, so the differing request_id shows that each answer
  // gets its own id.
  EXPECT_NE(Member(read.body, "request_id"), Member(created.body, "request_id"));

  // Moving the clock by 60 seconds gives version 2 a different stamp, 1735689600 + 60 =
  // 1735689660, so the check can tell that version 1 kept its own creation time.
  clock_.Advance(std::chrono::seconds(60));
  auto rotated = As(t, "PUT", "/v1/transit/keys/vol1/rotate", "{}");
  EXPECT_EQ(rotated.status, 200);
  EXPECT_NE(rotated.body.find("\"keys\":{\"1\":1735689600,\"2\":1735689660},\"latest_version\":2"),
            std::string::npos)
      << rotated.body;

  auto refused = As(t, "DELETE", "/v1/transit/keys/vol1");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(
      refused.body,
      "{\"errors\":[\"error deleting policy vol1: deletion is not allowed for this key\"]}\n");
  // A new key refuses deletion until this switch is set, which is why the same DELETE fails above
  // and succeeds below.
  auto config = As(t, "PUT", "/v1/transit/keys/vol1/config", R"({"deletion_allowed":true})");
  EXPECT_EQ(config.status, 200);
  EXPECT_NE(config.body.find("\"deletion_allowed\":true"), std::string::npos);
  auto deleted = As(t, "DELETE", "/v1/transit/keys/vol1");
  EXPECT_EQ(deleted.status, 204);
  EXPECT_EQ(deleted.body, "");
  EXPECT_EQ(As(t, "GET", "/v1/transit/keys/vol1").status, 404);
}

// Only the key named fixed exists while the table runs. The rows for k2 are all refused, so k2
// never comes into being and the rows do not depend on one another.
TEST_F(BaosimModelTest, KeyErrors) {
  std::string t = Login();
  ASSERT_EQ(As(t, "PUT", "/v1/transit/keys/fixed", R"({"exportable":false})").status, 200);
  struct Case {
    const char* label;
    const char* method;
    std::string path;
    std::string body;
    int status;
    std::string errors;
  };
  // Some rows sit on a limit: 30m is 1800 seconds, under the one hour minimum, and a minimum
  // decryption version of 2 is one past the only version, 1. The last rows separate a known path
  // with the wrong method, 405, from a path that no route matches, 404.
  const Case cases[] = {
      {"rotate missing", "PUT", "/v1/transit/keys/nokey/rotate", "{}", 400, R"(["key not found"])"},
      {"config missing", "PUT", "/v1/transit/keys/nokey/config", R"({"deletion_allowed":true})",
       400, R"(["no existing key named nokey could be found"])"},
      {"delete missing", "DELETE", "/v1/transit/keys/nokey", "", 400,
       R"(["error deleting policy nokey: could not delete key; not found"])"},
      {"unknown type", "PUT", "/v1/transit/keys/k2", R"({"type":"aes512"})", 400,
       R"(["unknown key type aes512"])"},
      {"bad bool", "PUT", "/v1/transit/keys/k2", R"({"exportable":"maybe"})", 400,
       R"(["error converting input maybe for field \"exportable\""])"},
      {"convergent without derived", "PUT", "/v1/transit/keys/k2",
       R"({"convergent_encryption":true})", 400,
       R"(["convergent encryption requires derivation to be enabled"])"},
      {"short rotate period", "PUT", "/v1/transit/keys/k2", R"({"auto_rotate_period":"30m"})", 400,
       R"(["auto rotate period must be 0 to disable or at least an hour"])"},
      {"min decryption past latest", "PUT", "/v1/transit/keys/fixed/config",
       R"({"min_decryption_version":2})", 400,
       R"(["cannot set min decryption version of 2, latest key version is 1"])"},
      {"wrong method on rotate", "GET", "/v1/transit/keys/fixed/rotate", "", 405,
       R"(["1 error occurred:\n\t* unsupported operation\n\n"])"},
      {"wrong method on key", "PATCH", "/v1/transit/keys/fixed", "", 405,
       R"(["1 error occurred:\n\t* unsupported operation\n\n"])"},
      {"list needs list", "GET", "/v1/transit/keys", "", 405,
       R"(["1 error occurred:\n\t* unsupported operation\n\n"])"},
      {"unknown transit path", "PUT", "/v1/transit/encrypt/fixed", "{}", 404,
       R"(["1 error occurred:\n\t* unsupported path\n\n"])"},
      {"no mount", "GET", "/v1/secret/data/x", "", 404,
       R"(["no handler for route \"secret/data/x\". route entry not found."])"},
      {"revoke-self read", "GET", "/v1/auth/token/revoke-self", "", 405,
       R"(["1 error occurred:\n\t* unsupported operation\n\n"])"},
      {"login read", "GET", "/v1/auth/approle/login", "", 405,
       R"(["1 error occurred:\n\t* unsupported operation\n\n"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = As(t, c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, "{\"errors\":" + c.errors + "}\n");
  }
  // Refused changes leave the key as it was; an existing key stays non-exportable on create.
  auto again =
      As(t, "PUT", "/v1/transit/keys/fixed", R"({"exportable":true,"type":"chacha20-poly1305"})");
  EXPECT_EQ(again.status, 200);
  EXPECT_NE(again.body.find("\"exportable\":false"), std::string::npos);
  EXPECT_NE(again.body.find("\"type\":\"aes256-gcm96\""), std::string::npos);
  EXPECT_NE(again.body.find("\"warnings\":[\"key fixed already existed\"]"), std::string::npos);
  // Exportability can be switched on by config, and never off again.
  EXPECT_NE(As(t, "PUT", "/v1/transit/keys/fixed/config", R"({"exportable":true})")
                .body.find("\"exportable\":true"),
            std::string::npos);
  EXPECT_NE(As(t, "PUT", "/v1/transit/keys/fixed/config", R"({"exportable":false})")
                .body.find("\"exportable\":true"),
            std::string::npos);
}

TEST_F(BaosimModelTest, KeyNamesAreCheckedAsTheServerDoes) {
  std::string t = Login();
  const std::string unsupported =
      "{\"errors\":[\"1 error occurred:\\n\\t* unsupported path\\n\\n\"]}\n";
  // For an accepted name the body is the empty error list of a missing key, which shows that the
  // name passed the check and was looked up. Dots and hyphens are fine inside a name, even
  // doubled, and an underscore may also begin or end it.
  for (const char* name : {"a", "vol1", "my-key.v2", "_x_", "a..b", "A-9"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(As(t, "GET", std::string("/v1/transit/keys/") + name).body, "{\"errors\":[]}\n");
  }
  // A refused name answers 404 as a missing key does, so only the body tells the two apart. The
  // row vol1/ is split at its slash into a valid name and an empty action, and no such action
  // exists. The escaped bytes are UTF-8 letters outside ASCII.
  for (const char* name :
       {"-a", "a-", "a.", ".a", "a b", "a%b", "vol1/", "\xC3\xA9t\xC3\xA9", "a:b"}) {
    SCOPED_TRACE(name);
    auto r = As(t, "GET", std::string("/v1/transit/keys/") + name);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, unsupported);
  }
}

TEST_F(BaosimModelTest, ExportAnswers) {
  std::string t = Login();
  // vol1 ends up with versions 1 and 2 so that the latest, a single version and the full set can
  // be told apart. The key named locked is made without exportable and so stays closed to export.
  ASSERT_EQ(As(t, "PUT", "/v1/transit/keys/vol1", R"({"exportable":true})").status, 200);
  ASSERT_EQ(As(t, "PUT", "/v1/transit/keys/vol1/rotate", "{}").status, 200);
  ASSERT_EQ(As(t, "PUT", "/v1/transit/keys/locked", "{}").status, 200);

  auto latest = As(t, "GET", "/v1/transit/export/encryption-key/vol1/latest");
  EXPECT_EQ(latest.status, 200);
  std::string v2 = Member(latest.body, "2");
  // A 256-bit key is 32 bytes, and base64 turns each started group of 3 bytes into 4 characters:
  // 11 groups give 44.
  EXPECT_EQ(v2.size(), 44u);
  EXPECT_EQ(Mask(latest.body, {"request_id", "2"}),
            "{\"request_id\":\"*\",\"lease_id\":\"\",\"renewable\":false,\"lease_duration\":0,"
            "\"data\":{\"keys\":{\"2\":\"*\"},\"name\":\"vol1\",\"type\":\"aes256-gcm96\"},"
            "\"wrap_info\":null,\"warnings\":null,\"auth\":null}\n");
  // A version may be written with or without a leading v, and must yield the same material as
  // latest did.
  EXPECT_EQ(Member(As(t, "GET", "/v1/transit/export/encryption-key/vol1/v2").body, "2"), v2);
  std::string v1 = Member(As(t, "GET", "/v1/transit/export/encryption-key/vol1/1").body, "1");
  EXPECT_EQ(v1.size(), 44u);
  EXPECT_NE(v1, v2);
  auto all = As(t, "GET", "/v1/transit/export/encryption-key/vol1");
  EXPECT_NE(all.body.find("\"keys\":{\"1\":\"" + v1 + "\",\"2\":\"" + v2 + "\"}"),
            std::string::npos);
  // Each version holds a separate HMAC key, so this export must differ from the encryption key of
  // the same version.
  EXPECT_NE(Member(As(t, "GET", "/v1/transit/export/hmac-key/vol1/latest").body, "2"), v2);

  struct Case {
    const char* label;
    std::string path;
    int status;
    std::string errors;
  };
  // Version 0 and version 7 fail for different reasons. With a minimum decryption version of 1 and
  // two versions, 0 is below the minimum, whereas 7 is above it but is not stored.
  const Case cases[] = {
      {"missing key", "encryption-key/nokey/latest", 404, "[]"},
      {"not exportable", "encryption-key/locked/latest", 400,
       R"(["private key material is not exportable"])"},
      {"bad version", "encryption-key/vol1/vx", 400, R"(["invalid key version"])"},
      {"no such version", "encryption-key/vol1/7", 400,
       R"(["version does not exist or cannot be found"])"},
      {"version zero", "encryption-key/vol1/0", 400,
       R"(["version for export is below minimum decryption version"])"},
      {"bad export type", "private-key/vol1/latest", 400,
       R"(["invalid export type: private-key"])"},
      {"signing of a symmetric key", "signing-key/vol1/latest", 400,
       R"(["signing not supported for the key"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = As(t, "GET", "/v1/transit/export/" + c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, "{\"errors\":" + c.errors + "}\n");
  }
  // Raising the minimum to 2 closes version 1 to export, although the same request succeeded
  // earlier in this test.
  ASSERT_EQ(As(t, "PUT", "/v1/transit/keys/vol1/config", R"({"min_decryption_version":2})").status,
            200);
  EXPECT_EQ(As(t, "GET", "/v1/transit/export/encryption-key/vol1/1").body,
            "{\"errors\":[\"version for export is below minimum decryption version\"]}\n");
}

TEST_F(BaosimModelTest, ListKeys) {
  std::string t = Login();
  // The list=true query turns a GET into a list operation. With no keys the answer is the empty
  // error list, not an empty array of names.
  EXPECT_EQ(As(t, "GET", "/v1/transit/keys?list=true").body, "{\"errors\":[]}\n");
  // Created in reverse order so that the sorted result below cannot be mere insertion order. An
  // empty body is enough, since every setting has a default.
  As(t, "PUT", "/v1/transit/keys/b", "");
  As(t, "PUT", "/v1/transit/keys/a", "");
  auto r = As(t, "GET", "/v1/transit/keys/?list=true");
  EXPECT_NE(r.body.find("\"data\":{\"keys\":[\"a\",\"b\"]}"), std::string::npos) << r.body;
}

TEST_F(BaosimModelTest, Namespaces) {
  auto unknown = Call("PUT", "/v1/auth/approle/login", R"({"role_id":"role-open"})",
                      {{"X-Vault-Namespace", "nope"}});
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "{\"errors\":[\"namespace not found\"]}\n");
  // The answer repeats the requested namespace in a header even though it does not exist.
  EXPECT_EQ(*unknown.Header("X-Vault-Namespace"), "nope");

  std::string root = Login();
  // The trailing slash is dropped, so this token belongs to team1, the same namespace that the
  // later headers name without a slash.
  std::string team1 = Login("team1/");
  // Stops the test here, because Login() only records a failure and the checks below would
  // otherwise report misleading errors.
  ASSERT_FALSE(team1.empty());
  HeaderList in_team1 = {{"X-Vault-Namespace", "team1"}};
  ASSERT_EQ(As(team1, "PUT", "/v1/transit/keys/vol1", "", in_team1).status, 200);
  // Keys live per namespace.
  EXPECT_EQ(As(root, "GET", "/v1/transit/keys/vol1").status, 404);
  // A root token also works in a namespace below the root, and the namespace may be given as a
  // header, as a path prefix or with slashes around it.
  EXPECT_EQ(As(root, "GET", "/v1/transit/keys/vol1", "", in_team1).status, 200);
  EXPECT_EQ(As(root, "GET", "/v1/team1/transit/keys/vol1").status, 200);
  EXPECT_EQ(As(root, "GET", "/v1/transit/keys/vol1", "", {{"X-Vault-Namespace", "/team1/"}}).status,
            200);
  // A token of a namespace does not reach its parent or a sibling.
  EXPECT_EQ(As(team1, "GET", "/v1/transit/keys/vol1").status, 403);
  EXPECT_EQ(As(team1, "GET", "/v1/transit/keys/vol1", "", {{"X-Vault-Namespace", "team2"}}).status,
            403);
  // Parents of a configured namespace exist; "root" names the root.
  EXPECT_EQ(As(root, "GET", "/v1/transit/keys/vol1", "", {{"X-Vault-Namespace", "team2"}}).status,
            404);
  EXPECT_EQ(As(root, "GET", "/v1/transit/keys/vol1", "", {{"X-Vault-Namespace", "root"}}).status,
            404);
  // The body is compared because an unknown namespace answers 404 as well. An empty error list
  // means that team2/sub was accepted and only the key is missing.
  EXPECT_EQ(As(root, "GET", "/v1/transit/keys/vol1", "", {{"X-Vault-Namespace", "team2/sub"}}).body,
            "{\"errors\":[]}\n");
  // The revocation is namespace-bound too.
  EXPECT_EQ(As(team1, "PUT", "/v1/auth/token/revoke-self", "", in_team1).status, 204);
}

// A wrapped answer replaces its data with a one-time token that must be exchanged for the
// original. The test follows an export through wrapping, a refused use, unwrapping and a second
// attempt to unwrap.
TEST_F(BaosimModelTest, ResponseWrapping) {
  std::string t = Login();
  ASSERT_EQ(As(t, "PUT", "/v1/transit/keys/vol1", R"({"exportable":true})").status, 200);
  HeaderList wrap = {{"X-Vault-Wrap-TTL", "5m"}};
  auto wrapped = As(t, "GET", "/v1/transit/export/encryption-key/vol1/latest", "", wrap);
  EXPECT_EQ(wrapped.status, 200);
  // The lifetime 5m is reported as 300 seconds, and the creation path drops the leading /v1/. The
  // time shows the fraction of a second that the fake clock carries, and the request id is empty,
  // unlike in a plain answer.
  EXPECT_EQ(Mask(wrapped.body, {"token", "accessor"}),
            "{\"request_id\":\"\",\"lease_id\":\"\",\"renewable\":false,\"lease_duration\":0,"
            "\"data\":null,\"wrap_info\":{\"token\":\"*\",\"accessor\":\"*\",\"ttl\":300,"
            "\"creation_time\":\"2025-01-01T00:00:00.4861866Z\","
            "\"creation_path\":\"transit/export/encryption-key/vol1/latest\"},"
            "\"warnings\":null,\"auth\":null}\n");
  std::string wrapping = Member(wrapped.body, "token");
  // The wrapping token opens nothing but the unwrap endpoint.
  EXPECT_EQ(As(wrapping, "GET", "/v1/transit/keys/vol1").body,
            "{\"errors\":[\"1 error occurred:\\n\\t* permission denied\\n\\n\"]}\n");
  auto unwrapped = As(wrapping, "PUT", "/v1/sys/wrapping/unwrap");
  EXPECT_EQ(unwrapped.status, 200);
  // Comparing the key material with a fresh unwrapped export shows that the wrapped answer was
  // kept intact. The second unwrap below fails because the first one used up the token.
  EXPECT_EQ(Member(unwrapped.body, "1"),
            Member(As(t, "GET", "/v1/transit/export/encryption-key/vol1/latest").body, "1"));
  EXPECT_EQ(As(wrapping, "PUT", "/v1/sys/wrapping/unwrap").body,
            "{\"errors\":[\"wrapping token is not valid or does not exist\"]}\n");

  // A wrapped login names the accessor of the token inside; 404 and 204 stay unwrapped.
  auto login = Call("PUT", "/v1/auth/approle/login", R"({"role_id":"role-open"})",
                    {{"X-Vault-Wrap-TTL", "60"}});
  EXPECT_NE(login.body.find("\"auth\":null"), std::string::npos);
  // The client token is not visible in a wrapped login, so the accessor is the only way to match
  // the answer to one of the live tokens.
  std::string inner_accessor = Member(login.body, "wrapped_accessor");
  bool found = false;
  for (const auto& tok : model_.LiveTokens()) found = found || tok.accessor == inner_accessor;
  EXPECT_TRUE(found);
  EXPECT_EQ(As(t, "GET", "/v1/transit/keys/none", "", wrap).body, "{\"errors\":[]}\n");
  EXPECT_EQ(As(t, "PUT", "/v1/auth/token/revoke-self", "", wrap).status, 204);
}

// Accepted values reach the key lookup and answer 404 for the missing key, while bad ones stop
// with 400 before it.
TEST_F(BaosimModelTest, WrapTtlErrors) {
  std::string t = Login();
  struct Case {
    const char* ttl;
    std::string error;  // "" = accepted
  };
  // The messages use the wording of Go's strconv and time packages. The three backslashes before a
  // quote leave one in the string, matching the JSON escape in the body. In 1.5.5s the number 1.5
  // is followed by a second dot instead of a unit, hence the missing unit. Zero and a day unit are
  // both accepted.
  const Case cases[] = {
      {"abc", "strconv.ParseInt: parsing \\\"abc\\\": invalid syntax"},
      {"-5", "requested wrap ttl cannot be negative"},
      {"-5s", "requested wrap ttl cannot be negative"},
      {"5xs", "time: unknown unit \\\"xs\\\" in duration \\\"5xs\\\""},
      {"1.5.5s", "time: missing unit in duration \\\"1.5.5s\\\""},
      {".s", "time: invalid duration \\\".s\\\""},
      {"0", ""},
      {"1h30m", ""},
      {"2d", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ttl);
    auto r = As(t, "GET", "/v1/transit/keys/none", "", {{"X-Vault-Wrap-TTL", c.ttl}});
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 404);
      continue;
    }
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body,
              "{\"errors\":[\"error parsing X-Vault-Wrap-TTL header: " + c.error + "\"]}\n");
  }
}

TEST_F(BaosimModelTest, SealedStandbyAndOtherPaths) {
  std::string t = Login();
  // While sealed, the server refuses a login as well as a request with a valid token, so the seal
  // is checked ahead of both. The health path still gives its own answer, but with status 503.
  model_.set_sealed(true);
  for (const char* path : {"/v1/auth/approle/login", "/v1/transit/keys/vol1"}) {
    SCOPED_TRACE(path);
    auto r = As(t, "PUT", path, "{}");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, "{\"errors\":[\"Vault is sealed\"]}\n");
  }
  auto health = Call("GET", "/v1/sys/health");
  EXPECT_EQ(health.status, 503);
  EXPECT_NE(health.body.find("\"sealed\":true"), std::string::npos);
  model_.set_sealed(false);
  EXPECT_EQ(Call("GET", "/v1/sys/health").status, 200);

  model_.set_standby_target("https://127.0.0.2:8300");
  // The query string is included so that the Location check proves it survives the redirect along
  // with the path.
  auto redirect = As(t, "GET", "/v1/transit/keys/vol1?x=1");
  EXPECT_EQ(redirect.status, 307);
  EXPECT_EQ(redirect.body, "");
  EXPECT_EQ(*redirect.Header("Location"), "https://127.0.0.2:8300/v1/transit/keys/vol1?x=1");
  // Health is answered locally rather than redirected, and 429 is how a standby reports itself.
  EXPECT_EQ(Call("GET", "/v1/sys/health").status, 429);
  model_.set_standby_target("");

  EXPECT_EQ(Call("GET", "/").body, "{\"errors\":[]}\n");
  EXPECT_EQ(Call("GET", "/ui/vault").status, 404);
  // A control character in the path is rejected before any JSON answer is built, so there is
  // neither a body nor a single header.
  auto control = Call("GET", "/v1/transit/keys/a\x01");
  EXPECT_EQ(control.status, 400);
  EXPECT_EQ(control.body, "");
  EXPECT_TRUE(control.headers.empty());
}

}  // namespace
}  // namespace diskwarden::baosim
