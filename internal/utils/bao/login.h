// Client set-up with AppRole login, and the token revocation that ends every key operation.
#pragma once

#include <memory>

#include "internal/config/config.h"
#include "internal/utils/bao/client.h"
#include "internal/utils/platform.h"
#include "internal/utils/result.h"

namespace diskwarden::bao {

// Settings, client creation, the configured namespace (even when empty), then the login.
// Errors of getOpenbaoConf, client creation and AppRoleLogin are returned unchanged; nothing
// is sent before the login, so a failure leaves no token to revoke.
// With `deadline`, the client's calls, the login included, end by then (Client::SetDeadline).
Result<std::unique_ptr<Client>> CreateOpenbaoClient(
    const config::VaultDmcryptConf& conf, Platform platform,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// Sends the AppRole login and makes the client carry the answer's token, even an empty one.
// Errors: "approle login failed: %w" (keeps the request's error), "approle login returned an
// empty secret".
Status AppRoleLogin(Client& client, const config::VaultDmcryptConf& conf);

// Scope guard armed right after a successful login: sends the self-revocation request exactly
// once when the operation leaves its scope, after its result is fixed. A failure writes one log
// line on the client's log sink and is never returned.
class TokenRevocation {
 public:
  explicit TokenRevocation(Client& client) : client_(client) {}
  ~TokenRevocation();
  TokenRevocation(const TokenRevocation&) = delete;
  TokenRevocation& operator=(const TokenRevocation&) = delete;

 private:
  Client& client_;
};

}  // namespace diskwarden::bao
