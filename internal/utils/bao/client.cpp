#include "internal/utils/bao/client.h"

#include <mutex>
#include <utility>

#include "internal/utils/bao/env_check.h"

namespace diskwarden::bao {

Client::Client(ServerAddress address, std::shared_ptr<const ClientSettings> settings,
               Platform platform)
    : address_(std::move(address)), settings_(std::move(settings)), platform_(std::move(platform)) {
  headers_["X-Vault-Request"] = "true";
}

Result<std::unique_ptr<Client>> Client::Create(std::shared_ptr<const ClientSettings> settings,
                                               Platform platform) {
  const Env& env = platform.env();
  // The values are checked and then dropped: the settings already hold what the client uses.
  if (Status s = CheckClientEnvironment(env); !s) {
    return Error::Wrap("error encountered setting up default configuration: ", s.error());
  }
  auto address = ParseServerAddress(settings->address);
  if (!address) return address.error();

  std::string token = BaoVariable(env, "BAO_TOKEN");
  std::string ns = BaoVariable(env, "BAO_NAMESPACE");
  std::unique_ptr<Client> client(
      new Client(std::move(address.value()), std::move(settings), std::move(platform)));
  if (!token.empty()) client->SetToken(std::move(token));
  if (!ns.empty()) client->SetNamespace(std::move(ns));
  return client;
}

void Client::SetNamespace(std::string ns) {
  std::unique_lock lock(mu_);
  headers_["X-Vault-Namespace"] = std::move(ns);
}

void Client::SetToken(std::string token) {
  std::unique_lock lock(mu_);
  token_ = std::move(token);
}

void Client::SetDeadline(std::chrono::steady_clock::time_point at) {
  std::unique_lock lock(mu_);
  deadline_ = at;
}

Client::RequestState Client::Snapshot() const {
  std::shared_lock lock(mu_);
  return RequestState{address_, token_, headers_, settings_, deadline_};
}

}  // namespace diskwarden::bao
