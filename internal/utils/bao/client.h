// The OpenBao client: parsed address, settings, token and header map under one
// reader-writer lock. The four calls that use it are in exchange.h.
//
// The tool itself runs on one thread, so the lock is never contended there. It is kept because
// the client is a library type handed to every caller of the layer: a caller that shares it
// between threads (a watchdog that revokes the token while a call waits, say) still gets a
// consistent snapshot, and an uncontended lock costs nothing next to one request.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "internal/utils/bao/address.h"
#include "internal/utils/bao/settings.h"
#include "internal/utils/platform.h"
#include "internal/utils/result.h"

namespace diskwarden::bao {

class Client {
 public:
  // Client creation: checks the environment (failing with "error encountered setting up
  // default configuration: %w"), parses the address (its error unchanged), then takes
  // BAO_TOKEN and BAO_NAMESPACE (VAULT_ fallbacks) from the environment.
  static Result<std::unique_ptr<Client>> Create(std::shared_ptr<const ClientSettings> settings,
                                                Platform platform);

  // Puts the namespace into the header map under "X-Vault-Namespace", the empty text included.
  void SetNamespace(std::string ns);
  void SetToken(std::string token);
  // Bounds every later call: none ends later than `at` (the self-revocation is still given a
  // few seconds). For a caller that bounds a whole operation, such as one try at boot.
  void SetDeadline(std::chrono::steady_clock::time_point at);

  // What a request is built from, copied under the shared lock when a call starts.
  struct RequestState {
    ServerAddress address;
    std::string token;
    std::map<std::string, std::string> headers;  // "X-Vault-Request", "X-Vault-Namespace"
    std::shared_ptr<const ClientSettings> settings;
    std::optional<std::chrono::steady_clock::time_point> deadline;  // of SetDeadline
  };
  RequestState Snapshot() const;

  const Platform& platform() const { return platform_; }

 private:
  Client(ServerAddress address, std::shared_ptr<const ClientSettings> settings, Platform platform);

  mutable std::shared_mutex mu_;
  ServerAddress address_;
  std::shared_ptr<const ClientSettings> settings_;
  std::string token_;
  std::map<std::string, std::string> headers_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  Platform platform_;
};

}  // namespace diskwarden::bao
