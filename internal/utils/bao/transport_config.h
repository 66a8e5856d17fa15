// What the HTTP transport must do, decided from the configuration; applied by HttpClient.
#pragma once

#include <optional>
#include <string>

namespace diskwarden::bao {

struct TransportConfig {
  enum class Kind {
    // Proxy from the environment, HTTP/2 by ALPN, system roots (SSL_CERT_FILE / SSL_CERT_DIR
    // honoured), connect time-out 30 s, keep-alive 30 s, TLS handshake time-out 10 s, idle
    // connections: 100 in all, CPUs+1 per host, 90 s.
    kPooled,
    // Always direct, HTTP/1.1 only, keep-alive 15 s, no time-outs of its own, 2 idle per host.
    kBare,
  };
  Kind kind = Kind::kPooled;
  // Bare only: false when skip_tls_verify switched verification off.
  bool verify = true;
  // Bare only: PEM text of the certificates of vault_ca_cert that parsed; the only trusted roots.
  std::optional<std::string> ca_pem;
};

}  // namespace diskwarden::bao
