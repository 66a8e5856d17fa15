// The command line of the baosim program and the tool configuration it can write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/utils/result.h"
#include "tools/baosim/http_server.h"
#include "tools/baosim/model.h"

namespace diskwarden::baosim {

struct Options {
  ListenOptions listen;
  std::vector<RoleSpec> roles;  // from --role, then from --roles-file
  std::string roles_file;
  std::vector<std::string> namespaces;
  int64_t token_ttl = 2764800;
  std::string admin_token;
  std::string admin_token_file;
  std::string port_file;
  std::string write_config;
  bool print_config = false;
  std::string config_addr;       // --addr: vault_addr for the written configuration
  std::string ca_cert;           // --ca-cert: vault_ca_cert for the written configuration
  std::string config_namespace;  // --config-namespace
  bool help = false;
};

// Parses the arguments after the program name. Errors name the flag, e.g.
// "--port: not a port number: \"x\"", "unknown flag \"--x\"", "--role wants ROLE_ID:SECRET_ID".
Result<Options> ParseOptions(const std::vector<std::string>& args);

// Lines of "ROLE_ID SECRET_ID [NAME [POLICY_FILE]]"; blank lines and lines starting with # are
// skipped. A SECRET_ID of "-" binds no secret ID. Errors name the line: "line 3: ...".
// POLICY_FILE goes into the role's policy_file unread (see LoadRolePolicies).
Result<std::vector<RoleSpec>> ParseRolesFile(std::string_view text);

// The whole file; "could not read PATH: <reason>" on failure.
Result<std::string> ReadTextFile(const std::string& path);

// Reads and parses the policy file of each role that names one, a relative path taken from
// the directory of `roles_file`. Errors name the file and line:
// "DIR/boot.hcl: line 3: unknown capability \"raed\"", or ReadTextFile's.
Status LoadRolePolicies(std::vector<RoleSpec>& roles, const std::string& roles_file);

// A configuration file for the tool (TOML): vault_addr, vault_ca_cert when `ca_cert` is set,
// namespace when `ns` is set, app_role_id and app_role_secret_id of `role`.
std::string ConfigToml(const std::string& addr, const std::string& ca_cert, const std::string& ns,
                       const RoleSpec& role);

// The address --print-config writes when no --addr is given; fails for port 0.
Result<std::string> StaticAddress(const Options& options);

std::string UsageText();

}  // namespace diskwarden::baosim
