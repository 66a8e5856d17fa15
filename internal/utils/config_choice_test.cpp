/*
 * Checks the order of ChooseConfig with a table whose rows take the sources away one after
 * another, so that the next in line has to win. A map, a set and a flag stand in for the
 * environment, the file system and the sealed lookup.
 */
#include "internal/utils/config_choice.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "internal/utils/testing/map_env.h"

namespace diskwarden {
namespace {

using diskwarden::test::MapEnv;

TEST(ConfigChoiceTest, Order) {
  constexpr char kSealed[] = "/etc/credstore.encrypted/diskwarden.toml";
  const struct {
    const char* label;
    // Empty means the caller names no variable: that row sets OWN_CONF to /a and still expects /b,
    // because the name is never looked up.
    const char* own_variable;
    std::map<std::string, std::string, std::less<>> vars;
    // With /two and /three here, /two wins, since the list passed to ChooseConfig sets the order,
    // not this set.
    std::set<std::string> files;  // the ones that exist
    bool sealed;
    ConfigChoice want;
  } cases[] = {
      {"own variable first",
       "OWN_CONF",
       {{"OWN_CONF", "/a"}, {"VAULT_DMCRYPT_CONF", "/b"}},
       {"/one"},
       true,
       {ConfigChoice::kOwnVariable, "/a"}},
      {"then VAULT_DMCRYPT_CONF",
       "OWN_CONF",
       {{"OWN_CONF", ""}, {"VAULT_DMCRYPT_CONF", "/b"}},
       {"/one"},
       true,
       {ConfigChoice::kDmcryptConf, "/b"}},
      {"no own variable",
       "",
       {{"OWN_CONF", "/a"}, {"VAULT_DMCRYPT_CONF", "/b"}},
       {},
       true,
       {ConfigChoice::kDmcryptConf, "/b"}},
      {"then the first own file that exists",
       "OWN_CONF",
       {{"VAULT_DMCRYPT_CONF", ""}},
       {"/two", "/three"},
       true,
       {ConfigChoice::kOwnFile, "/two"}},
      {"then the sealed one", "OWN_CONF", {}, {}, true, {ConfigChoice::kSealed, kSealed}},
      {"else the default", "OWN_CONF", {}, {}, false, {ConfigChoice::kDefault, ""}},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, as all rows share one EXPECT.
    SCOPED_TRACE(c.label);
    const ConfigChoice got = ChooseConfig(
        MapEnv(c.vars), c.own_variable, {"/one", "/two", "/three"},
        [&](const std::string& path) { return c.files.count(path) > 0; },
        [&]() -> std::optional<std::string> {
          if (!c.sealed) return std::nullopt;
          return kSealed;
        });
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace diskwarden
