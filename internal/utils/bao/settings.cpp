#include "internal/utils/bao/settings.h"

#include <utility>

#include "internal/utils/bao/ca.h"

namespace diskwarden::bao {

Result<ClientSettings> getOpenbaoConf(const config::VaultDmcryptConf& conf) {
  // Without an address no request can be built; stop before anything is sent.
  if (!conf.VaultAddr) return Error("vault_addr is not set");

  ClientSettings settings;
  settings.address = *conf.VaultAddr;
  TransportConfig transport;  // pooled unless a TLS option applies

  if (conf.SkipTlsVerify.value_or(false)) {
    // vault_ca_cert is not looked at: no trust to configure when nothing is verified.
    transport.kind = TransportConfig::Kind::kBare;
    transport.verify = false;
  } else if (conf.VaultCaCert && !conf.VaultCaCert->empty()) {
    auto pem = LoadVaultCaCert(*conf.VaultCaCert);
    if (!pem) return pem.error();
    transport.kind = TransportConfig::Kind::kBare;
    transport.verify = true;
    transport.ca_pem = std::move(pem.value());
  }
  settings.http_client = std::make_shared<HttpClient>(std::move(transport));
  return settings;
}

}  // namespace diskwarden::bao
