// CA certificates from PEM text: the roots of vault_ca_cert and the checks of the CA variables.
#pragma once

#include <string>
#include <string_view>

#include "internal/utils/result.h"

namespace diskwarden::bao {

// The certificates found in PEM text: every block of type "CERTIFICATE" without headers whose
// content parses as one X.509 certificate. Other blocks, certificates that do not parse and text
// between blocks are skipped. Fails only when libcrypto cannot be loaded (crypto_api.h).
struct PemCertificates {
  std::string pem;  // the good certificates, re-encoded as PEM
  int count = 0;
};
Result<PemCertificates> ParsePemCertificates(std::string_view text);

// Reads the CA file of vault_ca_cert and returns the PEM text of its certificates. Fails with
// "could not read vault ca cert file: %w" (the read error) or "failed to configure vault ca cert"
// when the file holds no certificate; passes libcrypto's loading error on unchanged.
Result<std::string> LoadVaultCaCert(const std::string& path);

}  // namespace diskwarden::bao
