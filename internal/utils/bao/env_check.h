// The client's environment variables: BAO_ names with their VAULT_ fallbacks, and the check of
// the values read at client creation.
#pragma once

#include <string>
#include <string_view>

#include "internal/utils/env.h"
#include "internal/utils/result.h"

namespace diskwarden::bao {

// The value of a BAO_ variable; when it is not set at all, the value of its VAULT_ twin. A BAO_
// variable set to the empty text hides the twin. "" when neither is set.
std::string BaoVariable(const Env& env, std::string_view bao_name);

// Checks the values read at client creation, in this order: BAO_MAX_RETRIES, BAO_RATE_LIMIT,
// BAO_CLIENT_TIMEOUT, BAO_SKIP_VERIFY, BAO_SRV_LOOKUP, BAO_DISABLE_REDIRECTS, BAO_CLIENT_CERT
// with BAO_CLIENT_KEY, BAO_CACERT, BAO_CACERT_BYTES, BAO_CAPATH, BAO_PROXY_ADDR (else
// BAO_HTTP_PROXY). Returns the first malformed value's error, without the caller's prefix:
// `parsing "<v>": invalid syntax`, `parsing "<v>": value out of range`,
// "error parsing int value; out of range [0 to 9223372036854775807]: <n>",
// "BAO_RATE_LIMIT was provided but incorrectly formatted", `could not parse "BAO_CLIENT_TIMEOUT"`,
// "could not parse BAO_SKIP_VERIFY" (and the other two), "both client cert and client key must be
// provided", the errors of env_tls_check.h, or the URL parser's error for the proxy address.
// The empty text counts as not given.
Status CheckClientEnvironment(const Env& env);

}  // namespace diskwarden::bao
