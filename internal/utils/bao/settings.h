// The client settings record and getOpenbaoConf, which fills it from the configuration.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "internal/config/config.h"
#include "internal/utils/bao/http_client.h"
#include "internal/utils/bao/retry.h"
#include "internal/utils/result.h"

namespace diskwarden::bao {

struct ClientSettings {
  std::string address;  // vault_addr, unchanged
  std::shared_ptr<HttpClient> http_client;
  std::chrono::nanoseconds timeout = std::chrono::seconds(60);
  // The exchange's retries: RetryPolicy's defaults unless changed.
  std::chrono::nanoseconds min_retry_wait = RetryPolicy().min_wait;
  std::chrono::nanoseconds max_retry_wait = RetryPolicy().max_wait;
  int max_retries = RetryPolicy().max_retries;
};

// Fills the settings and picks the transport: bare without verification when skip_tls_verify
// is true (vault_ca_cert is then not read), bare trusting only the certificates of
// vault_ca_cert when it names a file, pooled otherwise. Fails with "vault_addr is not set" when
// the configuration has no address, "could not read vault ca cert file: %w" or "failed to
// configure vault ca cert".
Result<ClientSettings> getOpenbaoConf(const config::VaultDmcryptConf& conf);

}  // namespace diskwarden::bao
