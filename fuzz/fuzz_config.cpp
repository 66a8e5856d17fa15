// The configuration loader: a text parses the same way twice, and a record written back as TOML
// parses to the same record.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "internal/config/conf_parser.h"

namespace {

using diskwarden::config::ParseVaultDmcryptConf;
using diskwarden::config::VaultDmcryptConf;
using diskwarden::fuzz::Check;

// A TOML basic string: quotes, backslashes and control characters escaped.
std::string TomlString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // As unsigned char, a UTF-8 byte such as 0xC3 stays 195; as a negative char it would pass the
    // test for control characters below.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// An absent field gets no line and an empty one gets key = "", so the two stay apart when the text
// is parsed again.
std::string Render(const VaultDmcryptConf& c) {
  std::string out;
  auto text = [&](const char* key, const std::optional<std::string>& v) {
    if (v) out += std::string(key) + " = " + TomlString(*v) + "\n";
  };
  text("vault_addr", c.VaultAddr);
  text("vault_ca_cert", c.VaultCaCert);
  // Tests whether the flag is present, not its value, so a present false is still written out.
  if (c.SkipTlsVerify)
    out += std::string("skip_tls_verify = ") + (*c.SkipTlsVerify ? "true\n" : "false\n");
  text("namespace", c.Namespace);
  text("app_role_id", c.AppRoleID);
  text("app_role_secret_id", c.AppRoleSecretID);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto first = ParseVaultDmcryptConf(text);
  const auto second = ParseVaultDmcryptConf(text);
  Check(first.ok() == second.ok(), "the same text parsed once and failed once");
  // With the outcomes compared above, first stands for both: a failed text has no record to
  // render, only messages to compare.
  if (!first) {
    Check(first.error().message() == second.error().message(), "two errors for one text");
    return 0;
  }
  Check(*first == *second, "the same text gave two records");
  const auto again = ParseVaultDmcryptConf(Render(*first));
  Check(again.ok(), "a record written back as TOML does not parse");
  Check(*again == *first, "a record written back as TOML parses to another record");
  return 0;
}
