// baosim as a child process for the end-to-end tests: on loopback TCP with TLS, or on a Unix
// socket, with one known role, watched and steered through its admin API.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "internal/utils/json_value.h"
#include "tests/support/certificates.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace httplib {
class Client;
}

namespace diskwarden::test {

enum class Transport { kTls, kUnix };
// Test name suffixes and printed values of parameterised tests.
std::string TransportName(const ::testing::TestParamInfo<Transport>& info);
void PrintTo(Transport transport, std::ostream* os);

inline constexpr char kRoleId[] = "role-e2e";
inline constexpr char kSecretId[] = "sid-e2e-5b07";

// Writes a tool configuration to `path` for the server at `address` (trusting `ca` when it is
// not empty) with the known role and `secret_id`; returns `path`.
std::string WriteToolConfig(const std::string& path, const std::string& address,
                            const std::string& ca, const std::string& secret_id);

class Baosim {
 public:
  // Starts baosim with its files in `dir`; `certs` serve for TLS; `extra_args` go on its
  // command line. The admin client checks the server's certificate unless `verify_admin` is
  // false (for certificates made to fail checks). Fails the current test and returns nullptr
  // when it does not come up within ten seconds.
  static std::unique_ptr<Baosim> Start(const test::TempDir& dir, Transport transport,
                                       const test::TestCertificates& certs,
                                       const std::vector<std::string>& extra_args = {},
                                       bool verify_admin = true);
  ~Baosim();

  // The configuration baosim wrote for the tool.
  const std::string& config_path() const { return config_path_; }
  // The base of the URLs the tool shows in its messages ("http://localhost" over a socket).
  const std::string& url() const { return url_; }
  // Writes a configuration for this server with another secret ID; returns its path.
  std::string WriteConfig(const std::string& file, const std::string& secret_id) const;

  // "METHOD /path" of each request logged since the last ClearRequests, oldest first.
  std::vector<std::string> Requests();
  void ClearRequests();
  size_t LiveTokens();
  void RevokeAllTokens();
  void AddFault(const std::string& rule);
  // PUT /_baosim/state with `body`, e.g. {"sealed":true}.
  void SetState(const std::string& body);
  // A key made through the admin API, as if an earlier run had created it.
  void AddKey(const std::string& name, bool exportable = true);
  void ClearFaults();
  // The stored text of one version of a key; "" when there is no such key or version.
  std::string KeyVersion(const std::string& name, const std::string& version);
  size_t KeyCount();
  // Every secret the server knows of, for leak checks: the role's secret ID, the tokens the
  // request log shows and the live ones, and every version of every key.
  struct Secrets {
    std::vector<std::string> tokens;
    std::vector<std::string> keys;
  };
  Secrets KnownSecrets();
  // The data of the key read answer, read through the server API as a client would (its own
  // login, revoked afterwards). Null on any failure, which also fails the current test.
  JsonValue ReadKeyData(const std::string& name);

 private:
  Baosim() = default;
  JsonValue AdminCall(const std::string& method, const std::string& path, const std::string& body,
                      int want_status);

  const test::TempDir* dir_ = nullptr;
  Transport transport_ = Transport::kTls;
  std::string ca_pem_;
  std::string address_;  // vault_addr
  std::string url_;
  std::string config_path_;
  std::unique_ptr<test::ChildProcess> process_;
  std::unique_ptr<httplib::Client> http_;
};

}  // namespace diskwarden::test
