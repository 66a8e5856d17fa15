#include "boot/fetch_key/options.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/utils/testing/map_env.h"

namespace diskwarden::fetchkey {
namespace {

using std::chrono::seconds;

bool NoFiles(const std::string&) { return false; }

TEST(OptionsTest, Arguments) {
  const test::MapEnv env;
  const struct {
    std::vector<std::string> args;
    bool ok;
    std::string key;
  } cases[] = {
      {{"vol1"}, true, "vol1"},
      {{"data_0:a+b@c-d.e"}, false, ""},  // a volume name the key name rule refuses
      {{"data_0:a+b@c-d.e", "k-1.x_y"}, true, "k-1.x_y"},
      {{}, false, ""},
      {{"a/b"}, false, ""},
      {{".."}, false, ""},
      {{"."}, false, ""},
      {{"-v"}, false, ""},
      {{"vol1", "-x"}, false, ""},
      {{"vol1", "a/b"}, false, ""},
      {{"vol1", "key."}, false, ""},
      {{"vol1", ".key"}, false, ""},
      {{"vol1", ""}, false, ""},
      {{"a", "b", "c"}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto o = ParseOptions(c.args, env, NoFiles);
    ASSERT_EQ(o.has_value(), c.ok);
    if (o) {
      EXPECT_EQ(o->key, c.key);
    }
  }
}

TEST(OptionsTest, Settings) {
  test::MapEnv defaults;
  auto o = ParseOptions({"vol1"}, defaults, NoFiles);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->window, seconds(120));
  EXPECT_EQ(o->pause, seconds(5));
  EXPECT_EQ(o->call, seconds(20));
  EXPECT_EQ(o->key_dir, "/run/cryptsetup-keys.d");
  EXPECT_EQ(o->conf, "/etc/diskwarden/diskwarden.toml");
  EXPECT_TRUE(o->warnings.empty());

  test::MapEnv env;
  env.Set("DISKWARDEN_FETCH_TIMEOUT", "007");
  env.Set("DISKWARDEN_FETCH_PAUSE", "1000000");
  env.Set("DISKWARDEN_CALL_TIMEOUT", "0");
  env.Set("DISKWARDEN_KEY_DIR", "/k");
  env.Set("VAULT_DMCRYPT_CONF", "");
  o = ParseOptions({"vol1"}, env, NoFiles);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->window, seconds(7));
  EXPECT_EQ(o->pause, seconds(5));
  EXPECT_EQ(o->call, seconds(1));
  EXPECT_EQ(o->key_dir, "/k");
  EXPECT_EQ(o->conf, "/etc/diskwarden/diskwarden.toml");
  EXPECT_EQ(o->warnings, (std::vector<std::string>{
                             "warning: DISKWARDEN_FETCH_PAUSE is not a whole number of seconds "
                             "below a million; using 5"}));
  env.Set("DISKWARDEN_FETCH_PAUSE", "");
  env.Set("DISKWARDEN_CALL_TIMEOUT", "$(touch /ran)");
  o = ParseOptions({"vol1"}, env, NoFiles);
  EXPECT_EQ(o->pause, seconds(5));
  EXPECT_EQ(o->warnings, (std::vector<std::string>{
                             "warning: DISKWARDEN_CALL_TIMEOUT is not a whole number of seconds "
                             "below a million; using 20"}));
}

// The unit's credential is used only when VAULT_DMCRYPT_CONF does not name a file and the
// service manager really put it there; a sealed one in a store only when neither is there.
TEST(OptionsTest, ConfigurationSealedToTheMachine) {
  const std::string cred = "/run/credentials/diskwarden-key@vol1.service";
  const std::string loaded = cred + "/diskwarden.toml";
  const std::string stored = "/etc/credstore.encrypted/diskwarden.toml";
  const std::string plain = "/etc/diskwarden/diskwarden.toml";
  const struct {
    const char* name;
    std::optional<std::string> conf;
    std::optional<std::string> credentials;
    std::vector<std::string> files;
    std::string want;
    std::optional<std::string> sealed;
  } cases[] = {
      {"loaded by the unit", std::nullopt, cred, {loaded, stored}, loaded, std::nullopt},
      {"empty variable", "", cred, {loaded}, loaded, std::nullopt},
      {"variable wins", "/etc/other.toml", cred, {loaded, stored}, "/etc/other.toml", std::nullopt},
      {"not loaded, none stored", std::nullopt, cred, {}, plain, std::nullopt},
      {"no credentials", std::nullopt, std::nullopt, {loaded}, plain, std::nullopt},
      {"empty directory name", std::nullopt, "", {loaded}, plain, std::nullopt},
      {"stored, not loaded", std::nullopt, std::nullopt, {stored}, stored, stored},
      {"stored, variable wins", plain, std::nullopt, {stored}, plain, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::MapEnv env;
    if (c.conf) env.Set("VAULT_DMCRYPT_CONF", *c.conf);
    if (c.credentials) env.Set("CREDENTIALS_DIRECTORY", *c.credentials);
    auto o = ParseOptions({"vol1"}, env, [&](const std::string& path) {
      return std::find(c.files.begin(), c.files.end(), path) != c.files.end();
    });
    ASSERT_TRUE(o);
    EXPECT_EQ(o->conf, c.want);
    EXPECT_EQ(o->sealed, c.sealed);
  }
}

}  // namespace
}  // namespace diskwarden::fetchkey
