/*
 * Checks the loading of the configuration with real files: which path the variable selects, what
 * record comes back and how failures are worded. Most tests write a file into the fixture's
 * temporary directory and load it through a map that takes the place of the process environment;
 * one test sets the real variable and puts it back. Messages are compared whole, so a change of
 * wording in the file reader or the parser shows up here as well.
 */
#include "internal/config/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "internal/utils/file.h"
#include "internal/utils/testing/map_env.h"
#include "tests/support/temp_dir.h"

namespace diskwarden::config {
namespace {

TEST(ConfigPathTest, EnvironmentRules) {
  struct Case {
    const char* label;
    // nullopt leaves the variable out of the map, which is a different case from setting it to an
    // empty string.
    std::optional<std::string> value;
    std::string want;
  };
  const Case cases[] = {
      {"unset", std::nullopt, "/etc/diskwarden/diskwarden.toml"},
      {"set but empty", "", "/etc/diskwarden/diskwarden.toml"},
      {"absolute", "/srv/conf/dw.toml", "/srv/conf/dw.toml"},
      {"relative, blanks and tilde kept", " ./my conf/~x.toml ", " ./my conf/~x.toml "},
      {"only a blank", " ", " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::MapEnv env;
    if (c.value) env.Set("VAULT_DMCRYPT_CONF", *c.value);
    EXPECT_EQ(getConfigPath(env), c.want);
  }
}

class LoadTest : public ::testing::Test {
 protected:
  // Passes the path through the variable, so getConfigPath takes part in each load. An empty path
  // would select the default file of the machine.
  Result<VaultDmcryptConf> LoadFrom(const std::string& path) {
    test::MapEnv env;
    env.Set("VAULT_DMCRYPT_CONF", path);
    return LoadVaultDmcryptConf(env);
  }
  test::TempDir dir_;
};

TEST_F(LoadTest, ReadsTheFileTheVariableNames) {
  std::string path = dir_.Write("dw.toml",
                                "vault_addr = 'https://127.0.0.1:8200'\n"
                                "app_role_id = \"role\"\n");
  auto conf = LoadFrom(path);
  ASSERT_TRUE(conf) << conf.error().message();
  // The four fields not set here stay absent, so comparing whole records also catches a field that
  // was filled without being in the file.
  VaultDmcryptConf want;
  want.VaultAddr = "https://127.0.0.1:8200";
  want.AppRoleID = "role";
  EXPECT_EQ(*conf, want);
}

TEST_F(LoadTest, ProcessEnvironmentIsReadAtEachCall) {
  std::string first = dir_.Write("a.toml", "namespace = 'a'\n");
  std::string second = dir_.Write("b.toml", "namespace = 'b'\n");
  const char* old = std::getenv("VAULT_DMCRYPT_CONF");
  // Copied into a string because setenv may invalidate the pointer that getenv returned. nullopt
  // records that the variable was not set, so that it can be removed again rather than left empty.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;

  ASSERT_EQ(::setenv("VAULT_DMCRYPT_CONF", first.c_str(), 1), 0);
  auto a = LoadVaultDmcryptConf(ProcessEnv());
  ASSERT_EQ(::setenv("VAULT_DMCRYPT_CONF", second.c_str(), 1), 0);
  auto b = LoadVaultDmcryptConf(ProcessEnv());

  // Put back before the results are asserted, since a failing ASSERT leaves the test body at once.
  if (saved) {
    ::setenv("VAULT_DMCRYPT_CONF", saved->c_str(), 1);
  } else {
    ::unsetenv("VAULT_DMCRYPT_CONF");
  }
  ASSERT_TRUE(a) << a.error().message();
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(a->Namespace, "a");
  EXPECT_EQ(b->Namespace, "b");
}

TEST_F(LoadTest, FileErrors) {
  std::string missing = dir_.File("missing.toml");
  std::string sub = dir_.File("conf.d");
  // A directory can be opened for reading and fails only at the read, which is why its message
  // says read where the others say open.
  std::filesystem::create_directory(sub);
  struct Case {
    const char* label;
    std::string path;
    std::string want;
  };
  // The relative case counts on the working directory having no entry of that name; the last one
  // uses a regular file as a path component.
  const Case cases[] = {
      {"missing file", missing,
       "could not load config: open " + missing + ": no such file or directory"},
      {"relative path used as given", "no such dir/dw.toml",
       "could not load config: open no such dir/dw.toml: no such file or directory"},
      {"directory", sub, "could not load config: read " + sub + ": is a directory"},
      {"a file as a directory", "/etc/passwd/dw.toml",
       "could not load config: open /etc/passwd/dw.toml: not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto conf = LoadFrom(c.path);
    ASSERT_FALSE(conf);
    EXPECT_EQ(conf.error().message(), c.want);
    EXPECT_EQ(conf.error().cause(), nullptr);
  }
}

TEST_F(LoadTest, UnreadableFile) {
  // The mode set below does not stop root, so the load would succeed and the test would fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  std::string path = dir_.Write("secret.toml", "app_role_id = 'x'\n");
  std::filesystem::permissions(path, std::filesystem::perms::none);
  auto conf = LoadFrom(path);
  ASSERT_FALSE(conf);
  EXPECT_EQ(conf.error().message(), "could not load config: open " + path + ": permission denied");
}

TEST_F(LoadTest, OversizedFileIsRefusedBeforeParsing) {
  std::string path = dir_.Write("big.toml", "");
  // Grows the empty file to one byte past the limit without writing any data. The content is all
  // zero bytes, which is not valid TOML either, so the message shows that the size was judged
  // first.
  std::filesystem::resize_file(path, kMaxWholeFileSize + 1);
  auto conf = LoadFrom(path);
  ASSERT_FALSE(conf);
  EXPECT_EQ(conf.error().message(), "could not load config: read " + path + ": file too large");

  // Devices that never end are cut off the same way.
  auto zero = LoadFrom("/dev/zero");
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "could not load config: read /dev/zero: file too large");
}

TEST_F(LoadTest, ParseErrorEndsWithNewlineAndKeepsNoCause) {
  std::string path = dir_.Write("bad.toml", "vault_addr = 8200\n");
  auto conf = LoadFrom(path);
  ASSERT_FALSE(conf);
  // The column is that of the value, not of the key: vault_addr takes columns 1 to 10, the equals
  // sign is at 12 and 8200 starts at 14.
  EXPECT_EQ(conf.error().message(),
            "could not parse config: line 1, column 14: key \"vault_addr\": expected a string, "
            "found an integer\n");
  EXPECT_EQ(conf.error().cause(), nullptr);
}

// The path form is what the env form reads through: the same record, the same error texts.
TEST_F(LoadTest, PathFormLoadsAsTheEnvFormDoes) {
  // No expected result is listed: each form serves as the expectation for the other.
  struct Case {
    const char* label;
    std::string path;
  };
  const Case cases[] = {
      {"good file", dir_.Write("good.toml", "namespace = 'n'\napp_role_id = 'role'\n")},
      {"missing file", dir_.File("missing.toml")},
      {"bad TOML", dir_.Write("bad.toml", "vault_addr = 'x\n")},
      {"wrong type", dir_.Write("type.toml", "skip_tls_verify = 'yes'\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto by_path = LoadVaultDmcryptConfFrom(c.path);
    auto by_env = LoadFrom(c.path);
    // Once the outcomes are known to agree, by_env alone decides whether records or errors are
    // compared.
    ASSERT_EQ(by_path.ok(), by_env.ok());
    if (by_env) {
      EXPECT_EQ(*by_path, *by_env);
      continue;
    }
    EXPECT_EQ(by_path.error().message(), by_env.error().message());
    EXPECT_EQ(by_path.error().kind(), by_env.error().kind());
  }
}

}  // namespace
}  // namespace diskwarden::config
