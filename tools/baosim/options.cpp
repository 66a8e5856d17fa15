/*
 * Turns the command line into an Options, parses role lines, loads their policies, and builds the
 * TOML text and address of a client configuration. ParseOptions reads arguments left to right and
 * checks flags that depend on each other after the last one; it opens no file, so paths stay plain
 * strings for the caller. LoadRolePolicies must run after ParseRolesFile, because it works from
 * the policy_file paths stored there. An empty string in Options means the flag was not given, and
 * StaticAddress chooses by that.
 */
#include "tools/baosim/options.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/utils/quote.h"

namespace diskwarden::baosim {
namespace {

// Quotes, backslashes and control bytes are escaped, so a value cannot end its string early or add
// a line to the configuration. Bytes from 0x80 up pass unchanged, which keeps UTF-8 text whole.
std::string TomlString(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char ch : s) {
    // Where char is signed, a byte such as 0xC3 would be negative, pass the c < 0x20 test below
    // and index kHex out of bounds.
    auto c = static_cast<unsigned char>(ch);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

Result<int64_t> ParseNumber(std::string_view flag, const std::string& text, int64_t max) {
  // Eighteen digits reach at most 999999999999999999, below the int64_t limit of about 9.2e18, so
  // the loop cannot overflow. Leading zeros count towards the 18.
  if (text.empty() || text.size() > 18) {
    return Error(std::string(flag) + ": not a number: " + Quote(text));
  }
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return Error(std::string(flag) + ": not a number: " + Quote(text));
    v = v * 10 + (c - '0');
  }
  if (v > max) return Error(std::string(flag) + ": out of range: " + text);
  return v;
}

// Splits at the first colon, so a secret may hold colons: "rid:sec:ret" gives rid and sec:ret.
// "open:" leaves the secret empty, while an empty role ID is refused.
Result<RoleSpec> ParseRoleFlag(const std::string& text) {
  auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) {
    return Error("--role wants ROLE_ID:SECRET_ID");
  }
  return RoleSpec{"diskwarden", text.substr(0, colon), text.substr(colon + 1)};
}

}  // namespace

Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string flag = args[i];
    std::string value;
    bool inline_value = false;
    // Only arguments starting with -- are split, at the first =, so a value may contain further =
    // signs. -h=1 stays whole and ends as an unknown flag.
    if (auto eq = flag.find('='); flag.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = flag.substr(eq + 1);
      flag = flag.substr(0, eq);
      inline_value = true;
    }
    // Stepping i makes the loop skip the consumed value. inline_value decides, not value.empty(),
    // so --unix= yields an empty value instead of swallowing the next argument.
    auto take = [&]() -> Result<std::string> {
      if (inline_value) return value;
      if (i + 1 >= args.size()) return Error(flag + " needs a value");
      return args[++i];
    };
    auto boolean = [&]() -> Status {
      if (inline_value) return Error(flag + " takes no value");
      return {};
    };
    if (flag == "-h" || flag == "--help") {
      if (auto s = boolean(); !s) return s.error();
      o.help = true;
      continue;
    }
    if (flag == "--print-config" || flag == "--gzip") {
      if (auto s = boolean(); !s) return s.error();
      (flag == "--gzip" ? o.listen.gzip : o.print_config) = true;
      continue;
    }
    // Flags that store a plain string share one path through target. Repeating one keeps the last
    // value, whereas --role and --namespace append.
    std::string* target = nullptr;
    if (flag == "--host") target = &o.listen.host;
    if (flag == "--unix") target = &o.listen.unix_path;
    if (flag == "--tls-cert") target = &o.listen.tls_cert;
    if (flag == "--tls-key") target = &o.listen.tls_key;
    if (flag == "--port-file") target = &o.port_file;
    if (flag == "--roles-file") target = &o.roles_file;
    if (flag == "--admin-token") target = &o.admin_token;
    if (flag == "--admin-token-file") target = &o.admin_token_file;
    if (flag == "--write-config") target = &o.write_config;
    if (flag == "--addr") target = &o.config_addr;
    if (flag == "--ca-cert") target = &o.ca_cert;
    if (flag == "--config-namespace") target = &o.config_namespace;
    bool known = target != nullptr || flag == "--port" || flag == "--role" ||
                 flag == "--namespace" || flag == "--token-ttl";
    // Checked before take(), so a lone --bogus is reported as unknown and not as lacking a value.
    if (!known) return Error("unknown flag " + Quote(flag));
    auto v = take();
    if (!v) return v.error();
    if (target != nullptr) {
      // Stored, an empty value would look like a flag never given to the checks after the loop and
      // to StaticAddress.
      if (v->empty()) return Error(flag + " needs a value");
      *target = *v;
    } else if (flag == "--port") {
      auto port = ParseNumber(flag, *v, 65535);
      if (!port) return port.error();
      o.listen.port = static_cast<int>(*port);
    } else if (flag == "--token-ttl") {
      auto ttl = ParseNumber(flag, *v, int64_t{1} << 40);
      if (!ttl) return ttl.error();
      if (*ttl == 0) return Error("--token-ttl: must be at least 1");
      o.token_ttl = *ttl;
    } else if (flag == "--role") {
      auto role = ParseRoleFlag(*v);
      if (!role) return role.error();
      o.roles.push_back(*role);
    } else if (flag == "--namespace") {
      // The normalized name is stored, so /team1/ becomes team1. An empty result stands for the
      // root namespace.
      std::string ns = Model::NormalizeNamespace(*v);
      if (ns.empty()) return Error("--namespace: the root namespace always exists");
      o.namespaces.push_back(ns);
    }
  }
  // True when just one of the two is set; testing after the loop lets them come in either order.
  if (o.listen.tls_cert.empty() != o.listen.tls_key.empty()) {
    return Error("--tls-cert and --tls-key go together");
  }
  if (!o.admin_token.empty() && !o.admin_token_file.empty()) {
    return Error("--admin-token and --admin-token-file exclude each other");
  }
  return o;
}

Result<std::vector<RoleSpec>> ParseRolesFile(std::string_view text) {
  std::vector<RoleSpec> roles;
  int line_no = 0;
  while (!text.empty()) {
    ++line_no;
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    std::vector<std::string> fields;
    size_t i = 0;
    // Blanks include \r, so CRLF files leave no stray byte on the last field. After trailing
    // blanks start equals i, and no empty field is added.
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
      if (i > start) fields.emplace_back(line.substr(start, i - start));
    }
    // Stored fields have at least one character, so fields[0][0] exists. A # counts only at the
    // start of the first field; further along it is ordinary text.
    if (fields.empty() || fields[0][0] == '#') continue;
    if (fields.size() < 2 || fields.size() > 4) {
      return Error("line " + std::to_string(line_no) +
                   ": want ROLE_ID SECRET_ID [NAME [POLICY_FILE]]");
    }
    RoleSpec role{fields.size() >= 3 ? fields[2] : "diskwarden", fields[0], fields[1]};
    if (fields.size() == 4) role.policy_file = fields[3];
    if (role.secret_id == "-") role.secret_id.clear();
    roles.push_back(role);
  }
  return roles;
}

Result<std::string> ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("could not read " + path + ": " + std::strerror(errno));
  std::stringstream ss;
  // An empty file inserts nothing and sets failbit on ss, not on in, so the result is an empty
  // string and no error.
  ss << in.rdbuf();
  if (in.bad()) return Error("could not read " + path);
  return ss.str();
}

// Stops at the first failure; policies already set on earlier roles stay in place.
Status LoadRolePolicies(std::vector<RoleSpec>& roles, const std::string& roles_file) {
  std::filesystem::path base = std::filesystem::path(roles_file).parent_path();
  for (auto& role : roles) {
    if (role.policy_file.empty()) continue;
    std::filesystem::path file = role.policy_file;
    // For a roles_file without a directory, such as roles.txt, base is empty and the path stays
    // relative to the working directory.
    if (file.is_relative()) file = base / file;
    auto text = ReadTextFile(file.string());
    if (!text) return text.error();
    auto policy = Policy::Parse(*text);
    if (!policy) return Error(file.string() + ": " + policy.error().message());
    role.policy = std::make_shared<const Policy>(std::move(*policy));
    role.policy_name = file.stem().string();
  }
  return {};
}

std::string ConfigToml(const std::string& addr, const std::string& ca_cert, const std::string& ns,
                       const RoleSpec& role) {
  std::string out = "# diskwarden configuration for a baosim server\n";
  out += "vault_addr = " + TomlString(addr) + "\n";
  if (!ca_cert.empty()) out += "vault_ca_cert = " + TomlString(ca_cert) + "\n";
  if (!ns.empty()) out += "namespace = " + TomlString(ns) + "\n";
  out += "app_role_id = " + TomlString(role.role_id) + "\n";
  out += "app_role_secret_id = " + TomlString(role.secret_id) + "\n";
  return out;
}

Result<std::string> StaticAddress(const Options& o) {
  // The order matters: --addr comes first so that it also works with port 0, and a socket path
  // makes the port irrelevant.
  if (!o.config_addr.empty()) return o.config_addr;
  if (!o.listen.unix_path.empty()) return "unix://" + o.listen.unix_path;
  if (o.listen.port == 0) return Error("--print-config needs --addr or a fixed --port");
  // A colon marks an IPv6 literal, which a URL needs in brackets to keep it apart from the port:
  // ::1 with 9000 gives [::1]:9000.
  std::string host =
      o.listen.host.find(':') != std::string::npos ? "[" + o.listen.host + "]" : o.listen.host;
  // Testing the certificate alone is enough, because ParseOptions refuses one without its key.
  return (o.listen.tls_cert.empty() ? "http://" : "https://") + host + ":" +
         std::to_string(o.listen.port);
}

std::string UsageText() {
  // The defaults named here are literal text and must change together with Options and
  // ListenOptions; 2764800 seconds is 32 days.
  return R"(Usage: baosim [flags]
A local stand-in for the OpenBao server: AppRole login, token self-revocation and transit keys,
held in memory. See tools/baosim/README.md.

Listening:
  --host HOST              address to listen on (default 127.0.0.1)
  --port PORT              TCP port, 0 picks a free one (default 8200)
  --unix PATH              listen on a Unix socket at PATH instead of TCP
  --tls-cert FILE          PEM certificate; with --tls-key, serve TLS
  --tls-key FILE           PEM private key of --tls-cert
  --port-file FILE         write the port (decimal, newline) to FILE once listening
  --gzip                   compress answers when the client accepts gzip (default: never)

Model:
  --role ROLE_ID:SECRET_ID an AppRole role (repeatable); an empty SECRET_ID binds none
  --roles-file FILE        roles, one "ROLE_ID SECRET_ID [NAME [POLICY_FILE]]" a line
                           ("-": no secret ID; a role without a policy may do everything)
  --namespace NAME         a namespace such as team1 or team1/sub (repeatable)
  --token-ttl SECONDS      lifetime of login tokens (default 2764800)
  Without --role and --roles-file one role with random IDs is made.

Tests:
  --admin-token TOKEN      turn on the admin API under /_baosim/ for this secret
  --admin-token-file FILE  the same, secret read from FILE

Configuration for the tool:
  --write-config FILE      once listening, write a configuration (mode 0600) to FILE
  --print-config           print a configuration on standard output and exit
  --addr URL               vault_addr to write (default: the listening address)
  --ca-cert FILE           vault_ca_cert to write (default with TLS: --tls-cert)
  --config-namespace NAME  namespace to write

  -h, --help               show this text
)";
}

}  // namespace diskwarden::baosim
