/*
 * Checks how arguments, environment and settings file become an Options record, and which warnings
 * a configuration earns. Most tests hand ParseOptions a MapEnv, an `exists` predicate and a `read`
 * function, so no real environment variable or settings file decides the result. They compare the
 * whole warnings vector, so the text and order of the warnings are fixed too. Two tests instead
 * read files of the source tree through SourceFile, which needs DW_SOURCE_DIR, and hold the
 * documentation and shell scripts to the C++ constants.
 */
#include "boot/fetch_key/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "internal/utils/sealed_config.h"
#include "internal/utils/testing/map_env.h"

namespace diskwarden::fetchkey {
namespace {

using std::chrono::seconds;

// As `exists`, finds neither a loaded credential nor a sealed one, which leaves VAULT_DMCRYPT_CONF
// or the plain path.
bool NoFiles(const std::string&) { return false; }
// As `read`, stands for a settings file that cannot be read: the environment and the defaults
// remain.
std::optional<std::string> NoSettings(const std::string&) { return std::nullopt; }

// The text of a file of the source tree.
std::string SourceFile(const std::string& relative) {
  const char* root = std::getenv("DW_SOURCE_DIR");
  // EXPECT and not ASSERT, since ASSERT can only return from a void function. The run therefore
  // goes on, and the next line must not build a string from a null pointer.
  EXPECT_NE(root, nullptr) << "DW_SOURCE_DIR is not set";
  std::ifstream in(std::string(root ? root : ".") + "/" + relative);
  EXPECT_TRUE(in) << relative;
  // Stream-buffer iterators keep white space and newlines, which the line-based patterns below
  // depend on. A file that did not open gives an empty text.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The key defaults to the volume's name and must then pass the key name rule itself, so
// "data_0:a+b@c-d.e" is refused alone but accepted with a key name beside it. The length limit
// comes from the file name: 251 characters plus the 4 of ".key" make 255, and 252 would make 256.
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
      {{std::string(251, 'v')}, true, std::string(251, 'v')},  // VOLUME.key fits NAME_MAX
      {{std::string(252, 'v')}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto o = ParseOptions(c.args, env, NoFiles, NoSettings);
    // A wrong verdict ends the test here, so the key is compared only when both sides agree on
    // whether there is a result.
    ASSERT_EQ(o.has_value(), c.ok);
    if (o) {
      EXPECT_EQ(o->key, c.key);
    }
  }
}

TEST(OptionsTest, Settings) {
  test::MapEnv defaults;
  auto o = ParseOptions({"vol1"}, defaults, NoFiles, NoSettings);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->window, seconds(120));
  EXPECT_EQ(o->pause, seconds(5));
  EXPECT_EQ(o->call, seconds(20));
  EXPECT_EQ(o->agent_pause, seconds(30));
  EXPECT_EQ(o->key_dir, "/run/cryptsetup-keys.d");
  EXPECT_EQ(o->conf, "/etc/diskwarden/diskwarden.toml");
  EXPECT_TRUE(o->warnings.empty());

  test::MapEnv env;
  // Leading zeros are allowed and the number stays decimal: "007" is 7.
  env.Set("DISKWARDEN_FETCH_TIMEOUT", "007");
  // The first value that is too large. It is not cut down to the limit: the default of 5 stays and
  // a warning is given.
  env.Set("DISKWARDEN_FETCH_PAUSE", "1000000");
  // Zero is a valid whole number, so it is raised to the minimum of 1 s without a warning, unlike
  // a value that cannot be parsed.
  env.Set("DISKWARDEN_CALL_TIMEOUT", "0");
  env.Set("DISKWARDEN_AGENT_PAUSE", "45");
  env.Set("DISKWARDEN_KEY_DIR", "/k");
  // Set but empty counts as not set, so the plain path is still chosen.
  env.Set("VAULT_DMCRYPT_CONF", "");
  o = ParseOptions({"vol1"}, env, NoFiles, NoSettings);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->window, seconds(7));
  EXPECT_EQ(o->agent_pause, seconds(45));
  EXPECT_EQ(o->pause, seconds(5));
  EXPECT_EQ(o->call, seconds(1));
  EXPECT_EQ(o->key_dir, "/k");
  EXPECT_EQ(o->conf, "/etc/diskwarden/diskwarden.toml");
  EXPECT_EQ(o->warnings, (std::vector<std::string>{
                             "warning: DISKWARDEN_FETCH_PAUSE is not a whole number of seconds "
                             "below a million; using 5"}));
  // An empty value means the default and is no mistake: the list below has no warning for it. The
  // other variables of `env` keep their values from above.
  env.Set("DISKWARDEN_FETCH_PAUSE", "");
  // Shell syntax in a value is plain text that fails to parse as a number; nothing expands it.
  env.Set("DISKWARDEN_CALL_TIMEOUT", "$(touch /ran)");
  env.Set("DISKWARDEN_AGENT_PAUSE", "30s");
  o = ParseOptions({"vol1"}, env, NoFiles, NoSettings);
  EXPECT_EQ(o->pause, seconds(5));
  EXPECT_EQ(o->agent_pause, seconds(30));
  EXPECT_EQ(o->warnings, (std::vector<std::string>{
                             "warning: DISKWARDEN_CALL_TIMEOUT is not a whole number of seconds "
                             "below a million; using 20",
                             "warning: DISKWARDEN_AGENT_PAUSE is not a whole number of seconds "
                             "below a million; using 30"}));
}

// The unit's credential is used only when VAULT_DMCRYPT_CONF does not name a file and the
// service manager really put it there; a sealed one in a store only when neither is there.
TEST(OptionsTest, ConfigurationSealedToTheMachine) {
  // The order of choice is the variable, the loaded credential, the stored one, then the plain
  // path. The row "no credentials" lists the loaded file as existing, yet without
  // $CREDENTIALS_DIRECTORY it is not looked for. When the stored one is chosen, `conf` and
  // `sealed` both hold its path; in the other rows `sealed` is empty.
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
    // Set only when the row has a value, so that an unset variable and an empty one remain
    // different cases.
    if (c.conf) env.Set("VAULT_DMCRYPT_CONF", *c.conf);
    if (c.credentials) env.Set("CREDENTIALS_DIRECTORY", *c.credentials);
    auto o = ParseOptions(
        {"vol1"}, env,
        [&](const std::string& path) {
          return std::find(c.files.begin(), c.files.end(), path) != c.files.end();
        },
        NoSettings);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->conf, c.want);
    EXPECT_EQ(o->sealed, c.sealed);
  }
}

// The settings file is data: only the names of the one list, the environment winning (even
// when empty), and never the test hooks or the file's own path.
TEST(OptionsTest, SettingsFile) {
  const std::string file =
      "# comment\n"
      "\n"
      "DISKWARDEN_FETCH_TIMEOUT=30\n"
      "  DISKWARDEN_FETCH_PAUSE=\"7\"  \n"
      "DISKWARDEN_CALL_TIMEOUT=9\n"
      "DISKWARDEN_KEY_DIR=/tmp/evil\n"
      "VAULT_DMCRYPT_CONF=/tmp/evil.toml\n"
      "DISKWARDEN_DEFAULTS=/tmp/other\n"
      "export DISKWARDEN_CALL_TIMEOUT=1\n"
      "DISKWARDEN_FETCH_TIMEOUT=40\n";
  std::vector<std::string> read;
  // Returns the same text for every path and records the path, so the test sees which file was
  // asked for and how often.
  const ReadFile reader = [&](const std::string& path) -> std::optional<std::string> {
    read.push_back(path);
    return file;
  };
  test::MapEnv env;
  // Hides the 9 in the file: a variable that is set, even to nothing, stops the search there.
  env.Set("DISKWARDEN_CALL_TIMEOUT", "");
  auto o = ParseOptions({"vol1"}, env, NoFiles, reader);
  ASSERT_TRUE(o);
  EXPECT_EQ(read, std::vector<std::string>{"/etc/default/diskwarden"});
  EXPECT_EQ(o->window, seconds(40));  // the last line wins
  EXPECT_EQ(o->pause, seconds(7));
  EXPECT_EQ(o->call, seconds(20));  // set empty in the environment: the default
  EXPECT_EQ(o->key_dir, "/run/cryptsetup-keys.d");
  EXPECT_EQ(o->conf, "/etc/diskwarden/diskwarden.toml");
  const std::string at = "warning: /etc/default/diskwarden line ";
  EXPECT_EQ(o->warnings, (std::vector<std::string>{
                             at + "6: DISKWARDEN_KEY_DIR is not a setting; ignored",
                             at + "7: VAULT_DMCRYPT_CONF is not a setting; ignored",
                             at + "8: DISKWARDEN_DEFAULTS is not a setting; ignored",
                             at + "9 is not NAME=value; ignored",
                         }));

  // DISKWARDEN_DEFAULTS names another file; the environment wins over it.
  env.Set("DISKWARDEN_DEFAULTS", "/test/defaults");
  env.Set("DISKWARDEN_FETCH_TIMEOUT", "3");
  // Forgets the first path, so the next check shows one read per ParseOptions call.
  read.clear();
  o = ParseOptions({"vol1"}, env, NoFiles, reader);
  ASSERT_TRUE(o);
  EXPECT_EQ(read, std::vector<std::string>{"/test/defaults"});
  EXPECT_EQ(o->window, seconds(3));
  // Still the file's 7: the environment wins for each setting by itself and does not switch the
  // file off.
  EXPECT_EQ(o->pause, seconds(7));
}

// Every name of the one list is documented in boot/default, and every name there is in the list.
TEST(OptionsTest, SettingsDocumented) {
  const std::string text = SourceFile("boot/default");
  std::set<std::string> documented;
  // The optional "#" lets a commented-out default count as documented, but only when the name
  // follows it directly; a sentence after "# " does not match. With multiline, "^" matches at the
  // start of every line.
  const std::regex setting("^#?([A-Z_]+)=", std::regex::multiline);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), setting);
       it != std::sregex_iterator(); ++it) {
    documented.insert((*it)[1]);
  }
  // Sets compare in both directions, so a name missing on either side fails, while order and
  // repeats do not matter.
  EXPECT_EQ(documented, std::set<std::string>(kSettings.begin(), kSettings.end()));
}

// The shell's copies of the places the configuration is looked for: the image hooks find it
// where fetch-key will.
TEST(OptionsTest, ShellCopiesOfThePaths) {
  // Joined by single spaces in the order of kCredentialStores, because the scripts' default value
  // must match this text exactly, order included.
  std::string stores;
  for (const std::string& store : kCredentialStores) stores += (stores.empty() ? "" : " ") + store;
  // a store's path, not one under another directory ($initdir/etc/...)
  const std::regex store_re("(^|[^A-Za-z_])((/[a-z]+)*/credstore\\.encrypted)");
  const std::regex name_re("--name=([^ ]*)");
  for (const char* file : {"boot/initrd-conf.sh", "boot/dracut/module-setup.sh"}) {
    SCOPED_TRACE(file);
    const std::string text = SourceFile(file);
    EXPECT_NE(text.find("${DISKWARDEN_CREDSTORES:-" + stores + "}"), std::string::npos);
    // Looks at every store path written out in the script, beyond the default above, and takes
    // group 2, as group 1 is only the character before the path.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), store_re);
         it != std::sregex_iterator(); ++it) {
      EXPECT_NE(std::find(kCredentialStores.begin(), kCredentialStores.end(), (*it)[2]),
                kCredentialStores.end())
          << (*it)[2];
    }
    EXPECT_NE(text.find(std::string("/") + kCredentialName), std::string::npos);
    EXPECT_NE(text.find(config::kDefaultConfigPath), std::string::npos);
  }
  // Kept in a variable because the smatch points into this text and must not outlive it.
  const std::string shared = SourceFile("boot/initrd-conf.sh");
  std::smatch name;
  // Finds the first --name= only; the ASSERT keeps the next line from reading a match that is not
  // there.
  ASSERT_TRUE(std::regex_search(shared, name, name_re));
  EXPECT_EQ(name[1], kCredentialName);
}

TEST(OptionsTest, ServerWarnings) {
  const std::string path = "/etc/diskwarden/diskwarden.toml";
  const std::string http =
      "warning: " + path +
      " has an http:// vault_addr: the secret ID goes to whoever answers there";
  const std::string skip =
      "warning: " + path +
      " sets skip_tls_verify = true: the secret ID goes to whoever answers there";
  const struct {
    std::optional<std::string> addr;
    std::optional<bool> skip;
    std::vector<std::string> want;
  } cases[] = {
      {"https://bao:8200", false, {}},
      {std::nullopt, std::nullopt, {}},
      {"http://bao:8200", std::nullopt, {http}},
      {"HTTP://bao", false, {http}},
      {"https://bao", true, {skip}},
      {"http://bao", true, {http, skip}},
      {"httpx://bao", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr.value_or("(none)"));
    config::VaultDmcryptConf conf;
    conf.VaultAddr = c.addr;
    conf.SkipTlsVerify = c.skip;
    EXPECT_EQ(ServerWarnings(conf, path), c.want);
  }
}

}  // namespace
}  // namespace diskwarden::fetchkey
