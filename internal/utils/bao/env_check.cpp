/*
 * Decides whether the client's environment variables hold usable values and reports the first that
 * does not. Each value is looked up by one function that knows the fallback names, then passed
 * through the number and flag checks, the TLS checks and the proxy check. The parsed results are
 * dropped; only success or the first error leaves this code.
 */
#include "internal/utils/bao/env_check.h"

#include "internal/utils/bao/address.h"
#include "internal/utils/bao/env_tls_check.h"
#include "internal/utils/bao/env_values.h"
#include "internal/utils/quote.h"

namespace diskwarden::bao {
namespace {

Status CheckNumbers(const Env& env) {
  if (std::string v = BaoVariable(env, "BAO_MAX_RETRIES"); !v.empty()) {
    auto n = ParseDecimalInt(v);
    if (!n) return n.error();
    // A value that parses as -3 is refused here, with -3 at the end of the message; 0 is accepted.
    if (*n < 0) {
      return Error("error parsing int value; out of range [0 to 9223372036854775807]: " +
                   std::to_string(*n));
    }
  }
  if (std::string v = BaoVariable(env, "BAO_RATE_LIMIT"); !v.empty() && !IsRateLimit(v)) {
    return Error("BAO_RATE_LIMIT was provided but incorrectly formatted");
  }
  if (std::string v = BaoVariable(env, "BAO_CLIENT_TIMEOUT"); !v.empty() && !IsDurationSeconds(v)) {
    return Error("could not parse " + Quote("BAO_CLIENT_TIMEOUT"));
  }
  for (std::string_view name : {"BAO_SKIP_VERIFY", "BAO_SRV_LOOKUP", "BAO_DISABLE_REDIRECTS"}) {
    if (std::string v = BaoVariable(env, name); !v.empty() && !ParseBool(v)) {
      return Error("could not parse " + std::string(name));
    }
  }
  return {};
}

// Certificate and key are looked up separately, so one may come from its BAO_ name and the other
// from its VAULT_ name.
Status CheckTls(const Env& env) {
  std::string cert = BaoVariable(env, "BAO_CLIENT_CERT");
  std::string key = BaoVariable(env, "BAO_CLIENT_KEY");
  if (!cert.empty() && !key.empty()) {
    if (Status s = CheckClientKeyPair(cert, key); !s) return s;
  } else if (!cert.empty() || !key.empty()) {
    return Error("both client cert and client key must be provided");
  }
  if (std::string v = BaoVariable(env, "BAO_CACERT"); !v.empty()) {
    if (Status s = CheckCaFile(v); !s) return s;
  }
  if (std::string v = BaoVariable(env, "BAO_CACERT_BYTES"); !v.empty()) {
    if (Status s = CheckCaBytes(v); !s) return s;
  }
  if (std::string v = BaoVariable(env, "BAO_CAPATH"); !v.empty()) {
    if (Status s = CheckCaPath(v); !s) return s;
  }
  return {};
}

}  // namespace

// The twin's name is built by swapping the prefix: "BAO_CACERT" falls back to "VAULT_CACERT". A
// name without the BAO_ prefix has no twin and gives "" when unset.
std::string BaoVariable(const Env& env, std::string_view bao_name) {
  if (auto v = env.Get(bao_name)) return *v;
  constexpr std::string_view kBao = "BAO_";
  if (!bao_name.starts_with(kBao)) return {};
  return env.Get("VAULT_" + std::string(bao_name.substr(kBao.size()))).value_or("");
}

Status CheckClientEnvironment(const Env& env) {
  // BAO_ADDR, BAO_AGENT_ADDR and BAO_TLS_SERVER_NAME are read too but can never be malformed,
  // and the address always comes from the configuration.
  if (Status s = CheckNumbers(env); !s) return s;
  if (Status s = CheckTls(env); !s) return s;
  std::string proxy = BaoVariable(env, "BAO_PROXY_ADDR");
  // Emptiness decides here, not absence: BAO_PROXY_ADDR set to "" hides its own twin but still
  // lets BAO_HTTP_PROXY, or that one's twin, be checked.
  if (proxy.empty()) proxy = BaoVariable(env, "BAO_HTTP_PROXY");
  if (!proxy.empty()) {
    auto url = ParseUrl(proxy);
    if (!url) return url.error();
  }
  return {};
}

}  // namespace diskwarden::bao
