// The order in which diskwarden-luks picks its configuration.
#include "luks/admin_config.h"

#include <gtest/gtest.h>

#include "internal/utils/testing/map_env.h"

namespace diskwarden::luks {
namespace {

using diskwarden::test::MapEnv;

TEST(ChooseConfigTest, Order) {
  constexpr char kSealedPath[] = "/etc/credstore.encrypted/diskwarden.toml";
  // Each row takes away the winner of the row before and keeps the lower sources present, so a
  // pass shows the order and not just that a source is found. Rows two and three use empty
  // variables, which must count as unset.
  const struct {
    const char* label;
    std::map<std::string, std::string, std::less<>> vars;
    bool admin;
    bool sealed;
    ConfigChoice want;
  } cases[] = {
      {"DISKWARDEN_LUKS_CONF first",
       {{"DISKWARDEN_LUKS_CONF", "/a.toml"}, {"VAULT_DMCRYPT_CONF", "/b.toml"}},
       true,
       true,
       {ConfigChoice::kLuksConf, "/a.toml"}},
      {"then VAULT_DMCRYPT_CONF",
       {{"DISKWARDEN_LUKS_CONF", ""}, {"VAULT_DMCRYPT_CONF", "/b.toml"}},
       true,
       true,
       {ConfigChoice::kDmcryptConf, "/b.toml"}},
      {"then admin.toml",
       {{"VAULT_DMCRYPT_CONF", ""}},
       true,
       true,
       {ConfigChoice::kAdmin, kAdminConfig}},
      {"then the sealed one", {}, false, true, {ConfigChoice::kSealed, kSealedPath}},
      {"then the plain one", {}, false, false, {ConfigChoice::kDefault, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Collects what the chooser asks is_file about. The check after the call allows no path but
    // the admin file; a row decided by a variable may leave the list empty and still pass.
    std::vector<std::string> probed;
    const ConfigChoice got = ChooseConfig(
        MapEnv(c.vars),
        [&](const std::string& path) {
          probed.push_back(path);
          return c.admin;
        },
        [&]() -> std::optional<std::string> {
          if (!c.sealed) return std::nullopt;
          return kSealedPath;
        });
    EXPECT_EQ(got, c.want);
    for (const auto& path : probed) EXPECT_EQ(path, kAdminConfig);
  }
}

}  // namespace
}  // namespace diskwarden::luks
