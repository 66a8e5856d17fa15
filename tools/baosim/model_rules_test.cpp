// Rules a key lives under: the token's policy, auto-rotation on the model's clock and the
// minimum decryption version.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tools/baosim/model.h"
#include "tools/baosim/options.h"
#include "tools/baosim/testing/test_support.h"

namespace diskwarden::baosim {
namespace {

using test::CountingRandom;
using test::FakeClock;
using test::Member;
using test::Req;

// The MultiError form that Dispatch gives when a policy refuses. An unknown token gets a plainer
// body, so a match shows that the policy was the reason.
constexpr char kDenied[] = "{\"errors\":[\"1 error occurred:\\n\\t* permission denied\\n\\n\"]}\n";

// A role per policy: "boot" and "admin" from the shipped files, "all" with none, and "inline"
// with a policy given as text.
class BaosimRulesTest : public ::testing::Test {
 protected:
  BaosimRulesTest() : model_(Config(), random_, clock_) {}

  // Static because it runs in the constructor's initializer, before any member exists.
  static ModelConfig Config() {
    // Without the variable, the policies are looked for under the working directory.
    const char* src = std::getenv("DW_SOURCE_DIR");
    std::string dir = std::string(src ? src : ".") + "/examples/policies/";
    std::vector<RoleSpec> roles = {
        {"boot", "role-boot", "s", dir + "diskwarden-boot.hcl"},
        {"admin", "role-admin", "s", dir + "diskwarden-admin.hcl"},
        {"all", "role-all", "s"},
    };
    // Fills in each role's policy in place. EXPECT is used because ASSERT works only in functions
    // that return void.
    Status loaded = LoadRolePolicies(roles, "roles");
    EXPECT_TRUE(loaded.ok()) << loaded.error().message();
    ModelConfig c;
    c.roles = roles;
    return c;
  }

  // All roles of the fixture share the secret "s", so the role ID alone picks the policy.
  std::string Login(const std::string& role_id) {
    auto r = model_.Handle(Req("PUT", "/v1/auth/approle/login",
                               R"({"role_id":")" + role_id + R"(","secret_id":"s"})"));
    EXPECT_EQ(r.status, 200) << r.body;
    return Member(r.body, "client_token");
  }

  HttpResponse As(const std::string& token, const std::string& method, const std::string& path,
                  const std::string& body = "") {
    return model_.Handle(Req(method, path, body, {{"X-Vault-Token", token}}));
  }

  // Key `name` with `versions` versions, made without any policy in the way.
  void AddKey(const std::string& name, int64_t versions) {
    // Exportable and deletable, so that a refused export or delete comes from the policy and not
    // from the key's own settings.
    TransitKey key;
    key.name = name;
    key.exportable = true;
    key.deletion_allowed = true;
    ASSERT_TRUE(model_.AddKey("", key, versions).ok());
  }

  // The random source and clock are declared before the model because it is built from them and
  // must not outlive them.
  CountingRandom random_;
  FakeClock clock_;
  Model model_;
};

TEST_F(BaosimRulesTest, ShippedPoliciesAreEnforced) {
  // Two versions, so that "latest" and "1" in the export paths below name different ones.
  AddKey("vol1", 2);
  struct Step {
    const char* method;
    const char* path;
    int boot;   // status for the boot token
    int admin;  // status for the admin token
  };
  // In this order: the admin's create makes vol2, so its second create is an update.
  const Step steps[] = {
      {"GET", "/v1/transit/keys/vol1", 200, 200},
      {"GET", "/v1/transit/export/encryption-key/vol1/latest", 200, 200},
      {"GET", "/v1/transit/export/encryption-key/vol1/1", 200, 200},
      {"GET", "/v1/transit/export/encryption-key/vol1", 200, 200},
      {"GET", "/v1/transit/export/hmac-key/vol1", 403, 403},
      {"PUT", "/v1/transit/keys/vol2", 403, 200},   // create
      {"POST", "/v1/transit/keys/vol1", 403, 200},  // update: the key exists
      {"PUT", "/v1/transit/keys/vol1/rotate", 403, 200},
      {"PUT", "/v1/transit/keys/vol1/config", 403, 200},
      {"GET", "/v1/transit/keys?list=true", 403, 403},
      {"DELETE", "/v1/transit/keys/vol1", 403, 403},
      {"GET", "/v1/sys/mounts", 403, 403},
  };
  std::string boot = Login("role-boot");
  std::string admin = Login("role-admin");
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.method) + " " + s.path);
    // The boot token goes first in each step. Its refused create of vol2 must leave the key
    // missing, so that the admin's request still asks for create.
    auto b = As(boot, s.method, s.path);
    EXPECT_EQ(b.status, s.boot) << b.body;
    // The status alone could also mean a token that was not found, so the body is compared as
    // well.
    if (b.status == 403) {
      EXPECT_EQ(b.body, kDenied);
    }
    auto a = As(admin, s.method, s.path);
    EXPECT_EQ(a.status, s.admin) << a.body;
    if (a.status == 403) {
      EXPECT_EQ(a.body, kDenied);
    }
  }
  // A refused write changed nothing: vol1 has its two versions plus the admin's rotation.
  auto read = As(boot, "GET", "/v1/transit/keys/vol1");
  // Two versions from AddKey and one from the admin's rotate make 3. The comma keeps 3 from
  // matching a longer number.
  EXPECT_NE(read.body.find("\"latest_version\":3,"), std::string::npos) << read.body;
  // A role without a policy may do everything; every token may revoke itself.
  std::string all = Login("role-all");
  // The delete can succeed because AddKey allowed deletion for this key.
  EXPECT_EQ(As(all, "DELETE", "/v1/transit/keys/vol1").status, 204);
  // Permitted lets revoke-self through before it asks the policy, so the boot policy need not
  // mention it.
  EXPECT_EQ(As(boot, "PUT", "/v1/auth/token/revoke-self").status, 204);
}

TEST_F(BaosimRulesTest, LoginNamesThePolicy) {
  auto r = model_.Handle(
      Req("PUT", "/v1/auth/approle/login", R"({"role_id":"role-boot","secret_id":"s"})"));
  // The policy appears under its file's name without the extension, not under the role's name
  // "boot". "default" sorts first, as 'e' comes before 'i'.
  EXPECT_NE(r.body.find("\"policies\":[\"default\",\"diskwarden-boot\"],"
                        "\"token_policies\":[\"default\",\"diskwarden-boot\"],"),
            std::string::npos)
      << r.body;
}

TEST_F(BaosimRulesTest, CreateCapabilityDependsOnTheKeyExisting) {
  // Grants create without update, so the two kinds of write give different answers.
  auto policy = Policy::Parse("path \"transit/keys/*\" { capabilities = [\"create\"] }");
  ASSERT_TRUE(policy.ok());
  ModelConfig c;
  RoleSpec role{"maker", "role-maker", "s"};
  role.policy = std::make_shared<const Policy>(*policy);
  role.policy_name = "maker";
  c.roles = {role};
  // A model of its own, since this role's policy comes from text and not from a file. It shares
  // the fixture's clock and random source.
  Model model(c, random_, clock_);
  auto login = model.Handle(
      Req("PUT", "/v1/auth/approle/login", R"({"role_id":"role-maker","secret_id":"s"})"));
  std::string token = Member(login.body, "client_token");
  HeaderList h = {{"X-Vault-Token", token}};
  // vol1 does not exist yet, so the write asks for create, which the policy grants.
  EXPECT_EQ(model.Handle(Req("PUT", "/v1/transit/keys/vol1", "", h)).status, 200);
  // The same request now finds the key and asks for update, which is not granted.
  EXPECT_EQ(model.Handle(Req("PUT", "/v1/transit/keys/vol1", "", h)).status, 403);
  // "vol1/rotate" is not a valid key name, so this counts as an update although the policy's path
  // covers it.
  EXPECT_EQ(model.Handle(Req("PUT", "/v1/transit/keys/vol1/rotate", "", h)).status, 403);
}

TEST_F(BaosimRulesTest, KeysRotateThemselvesOnTheClock) {
  std::string all = Login("role-all");
  // 59 minutes are 3540 seconds, just under the smallest period of 3600.
  auto bad = As(all, "PUT", "/v1/transit/keys/vol1", R"({"auto_rotate_period":"59m"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body,
            "{\"errors\":[\"auto rotate period must be 0 to disable or at least an hour\"]}\n");
  ASSERT_EQ(As(all, "PUT", "/v1/transit/keys/vol1", R"({"auto_rotate_period":"24h"})").status, 200);
  struct Step {
    int64_t advance;
    const char* config;  // body for transit/keys/vol1/config, or nullptr
    const char* member;  // what the key read then shows
  };
  // The advances add up. The key is made at 1735689600; after 86399 seconds nothing is due, and
  // one more second reaches 1735776000 and version 2. Three more days give 1736035200, so a late
  // version bears the time it was made and not the time it fell due. With period 0, ten days add
  // nothing.
  const Step steps[] = {
      {0, nullptr, "\"auto_rotate_period\":86400,"},
      {86399, nullptr, "\"keys\":{\"1\":1735689600},\"latest_version\":1,"},
      {1, nullptr, "\"keys\":{\"1\":1735689600,\"2\":1735776000},\"latest_version\":2,"},
      // Three periods pass unseen: one new version when the key is touched.
      {3 * 86400, nullptr, "\"2\":1735776000,\"3\":1736035200},\"latest_version\":3,"},
      {0, R"({"auto_rotate_period":3600})", "\"auto_rotate_period\":3600,"},
      {3600, nullptr, "\"latest_version\":4,"},
      {0, R"({"auto_rotate_period":"0"})", "\"auto_rotate_period\":0,"},
      {10 * 86400, nullptr, "\"latest_version\":4,"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.member);
    // The order within a step matters: the clock moves, then the config is written, then the key
    // is read.
    clock_.Advance(std::chrono::seconds(s.advance));
    if (s.config) {
      ASSERT_EQ(As(all, "PUT", "/v1/transit/keys/vol1/config", s.config).status, 200);
    }
    // The read is itself what brings a due version about, so no background rotation is needed
    // here.
    auto r = As(all, "GET", "/v1/transit/keys/vol1");
    EXPECT_NE(r.body.find(s.member), std::string::npos) << r.body;
  }
  // The lower limit holds for a config write as for a create, and a bare number counts as seconds:
  // 60 is below 3600.
  auto short_period =
      As(all, "PUT", "/v1/transit/keys/vol1/config", R"({"auto_rotate_period":60})");
  EXPECT_EQ(short_period.status, 400);
  EXPECT_EQ(short_period.body,
            "{\"errors\":[\"auto rotate period must be 0 to disable or at least an hour\"]}\n");
}

TEST_F(BaosimRulesTest, MinDecryptionVersionArchivesOlderVersions) {
  AddKey("vol1", 3);
  std::string all = Login("role-all");
  // Lists the versions an export shows, in order: with 2 and 3 left it returns "2": and "3":
  // joined. The quotes and colon make it match member names only.
  auto versions = [&] {
    auto r = As(all, "GET", "/v1/transit/export/encryption-key/vol1");
    std::string out;
    for (const char* v : {"\"1\":", "\"2\":", "\"3\":"}) {
      if (r.body.find(v) != std::string::npos) out += v;
    }
    return out;
  };
  EXPECT_EQ(versions(), "\"1\":\"2\":\"3\":");
  auto set = As(all, "PUT", "/v1/transit/keys/vol1/config", R"({"min_decryption_version":2})");
  ASSERT_EQ(set.status, 200);
  EXPECT_NE(set.body.find("\"min_decryption_version\":2,"), std::string::npos) << set.body;
  EXPECT_EQ(versions(), "\"2\":\"3\":");
  // Asking for the archived version by number is an error, while the full export just leaves it
  // out.
  auto old = As(all, "GET", "/v1/transit/export/encryption-key/vol1/1");
  EXPECT_EQ(old.status, 400);
  EXPECT_EQ(old.body,
            "{\"errors\":[\"version for export is below minimum decryption version\"]}\n");
  // A version may also be written with a leading v, and the minimum itself can still be exported.
  EXPECT_EQ(As(all, "GET", "/v1/transit/export/encryption-key/vol1/v2").status, 200);
  // The minimum may not pass the latest version: 4 is refused while the key has 3.
  auto high = As(all, "PUT", "/v1/transit/keys/vol1/config", R"({"min_decryption_version":4})");
  EXPECT_EQ(high.body,
            "{\"errors\":[\"cannot set min decryption version of 4, latest key version is 3\"]}\n");
  // Lowering it again brings the archived version back.
  ASSERT_EQ(
      As(all, "PUT", "/v1/transit/keys/vol1/config", R"({"min_decryption_version":1})").status,
      200);
  EXPECT_EQ(versions(), "\"1\":\"2\":\"3\":");
}

}  // namespace
}  // namespace diskwarden::baosim
