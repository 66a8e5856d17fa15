// The OpenSSL (libcrypto) functions the server access layer calls itself: PEM and X.509 parsing
// of CA files and client key pairs, and base64. The library is opened on first use, so that runs
// which read no certificate and send nothing do not map it.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "internal/utils/result.h"

namespace diskwarden::bao {

// Entry points under the library's own names.
struct CryptoApi {
  decltype(&::BIO_ctrl) BIO_ctrl;
  decltype(&::BIO_free) BIO_free;
  decltype(&::BIO_new) BIO_new;
  decltype(&::BIO_new_mem_buf) BIO_new_mem_buf;
  decltype(&::BIO_s_mem) BIO_s_mem;
  decltype(&::ERR_clear_error) ERR_clear_error;
  decltype(&::EVP_DecodeFinal) EVP_DecodeFinal;
  decltype(&::EVP_DecodeInit) EVP_DecodeInit;
  decltype(&::EVP_DecodeUpdate) EVP_DecodeUpdate;
  decltype(&::EVP_ENCODE_CTX_free) EVP_ENCODE_CTX_free;
  decltype(&::EVP_ENCODE_CTX_new) EVP_ENCODE_CTX_new;
  decltype(&::EVP_EncodeBlock) EVP_EncodeBlock;
  decltype(&::EVP_PKEY_free) EVP_PKEY_free;
  decltype(&::PEM_read_bio_PrivateKey) PEM_read_bio_PrivateKey;
  decltype(&::PEM_read_bio_X509) PEM_read_bio_X509;
  decltype(&::PEM_write_bio_X509) PEM_write_bio_X509;
  decltype(&::X509_check_private_key) X509_check_private_key;
  decltype(&::X509_free) X509_free;
  decltype(&::d2i_X509) d2i_X509;
};

// Opens libcrypto once per process; later calls give the same table. Fails with
// "could not load libcrypto.so.3: <reason>" or "libcrypto.so.3 has no <function>".
Result<const CryptoApi*> LoadCrypto();

}  // namespace diskwarden::bao
