/*
 * Builds a client that is already logged in, and gives back its token at the end. Set-up runs from
 * settings through client creation to the login, each step returning early on error; the login
 * stores its token in the client, where later calls and the revocation guard find it. The guard
 * holds a reference, so the client must outlive it.
 */
#include "internal/utils/bao/login.h"

#include <utility>

#include "internal/utils/bao/exchange.h"

namespace diskwarden::bao {

Result<std::unique_ptr<Client>> CreateOpenbaoClient(
    const config::VaultDmcryptConf& conf, Platform platform,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  Result<ClientSettings> settings = getOpenbaoConf(conf);
  if (!settings) return settings.error();
  Result<std::unique_ptr<Client>> client = Client::Create(
      std::make_shared<const ClientSettings>(std::move(*settings)), std::move(platform));
  if (!client) return client.error();
  // Tests presence, not content, and runs before the login so that the login request already
  // carries the namespace.
  if (conf.Namespace) (*client)->SetNamespace(*conf.Namespace);
  if (deadline) (*client)->SetDeadline(*deadline);
  Status login = AppRoleLogin(**client, conf);
  if (!login) return login.error();
  return std::move(*client);
}

Status AppRoleLogin(Client& client, const config::VaultDmcryptConf& conf) {
  Result<std::optional<SecretRecord>> answer =
      Send(client, LoginRequest(conf.AppRoleID, conf.AppRoleSecretID));
  if (!answer) return Error::Wrap("approle login failed: ", answer.error());
  if (!answer->has_value() || !(*answer)->auth) {
    return Error("approle login returned an empty secret");
  }
  client.SetToken((*answer)->auth->client_token);
  return {};
}

TokenRevocation::~TokenRevocation() {
  Status revoked = RevokeSelf(client_);
  if (revoked) return;
  const Platform& platform = client_.platform();
  platform.log().Write(FormatLogLine(
      platform.WallNow(), "Could not revoke auth token: " + revoked.error().message() + "\n"));
}

}  // namespace diskwarden::bao
