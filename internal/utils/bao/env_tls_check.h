// Checks of the TLS variables read at client creation (client cert/key pair, CA file, CA PEM
// text, CA directory). They only decide whether the values load: the connection never uses
// them, its trust comes from vault_ca_cert or the system.
#pragma once

#include <string>

#include "internal/utils/result.h"

namespace diskwarden::bao {

// The certificate file must hold a certificate and the key file a private key (unencrypted)
// that belongs to it. Fails with the file read error, "no certificate found in <path>",
// "no private key found in <path>" or "private key in <key> does not match certificate in
// <cert>".
Status CheckClientKeyPair(const std::string& cert_path, const std::string& key_path);

// Fails with "Error loading CA File: %w" (the read error) or
// "Error loading CA File: Couldn't parse PEM in: <path>".
Status CheckCaFile(const std::string& path);

// Fails with "Error appending CA: Couldn't parse PEM".
Status CheckCaBytes(const std::string& pem);

// Walks the tree in name order without following links below the top. Fails with the
// system's error when a directory cannot be listed or an entry examined ("lstat <path>: ...",
// "open <path>: ..."), or with "Error loading file from CAPath: %w" for a file that cannot be
// read. Files without certificates are skipped.
Status CheckCaPath(const std::string& path);

}  // namespace diskwarden::bao
