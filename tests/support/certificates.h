// Certificates made by the openssl command in a test's temporary directory.
#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace diskwarden::test {

// Runs one openssl command with its output appended to openssl.log in `dir`; true on success.
bool Openssl(const TempDir& dir, const std::vector<std::string>& args);
// A self-signed CA: <name>.pem and its key <name>.key.
bool MakeCa(const TempDir& dir, const std::string& name);
// A key <name>.key and a signing request <name>.csr for CN=`common_name`.
bool MakeRequest(const TempDir& dir, const std::string& name, const std::string& common_name);
// <name>.pem: the request <name>.csr signed for two days by the CA <ca>.pem, with
// `extensions` written in the openssl extension file form.
bool SignRequest(const TempDir& dir, const std::string& name, const std::string& ca,
                 const std::string& extensions);

// A test CA, a server certificate it signed (for localhost, 127.0.0.1 and `extra_host`), and
// an unrelated CA. Empty paths when the openssl command failed.
struct TestCertificates {
  std::string ca_pem;
  std::string server_pem;  // server certificate followed by nothing else
  std::string server_key;
  std::string other_ca_pem;

  static TestCertificates Make(const TempDir& dir, const std::string& extra_host);
  bool ok() const { return !ca_pem.empty(); }
};

}  // namespace diskwarden::test
