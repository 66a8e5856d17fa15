#include "internal/utils/bao/crypto_api.h"

#include <openssl/crypto.h>

#include <cstdlib>

#include "internal/utils/bao/shared_library.h"
#include "internal/utils/wipe.h"

namespace diskwarden::bao {
namespace {

// The major version our headers describe; its functions keep their form within it.
constexpr char kSoname[] = "libcrypto.so.3";

// OpenSSL's allocator: every block it gives back (TLS records, the keys of a session) is
// wiped first.
void* CryptoMalloc(size_t size, const char*, int) {
  return size != 0 ? std::malloc(size) : nullptr;
}
void* CryptoRealloc(void* p, size_t size, const char*, int) { return WipingRealloc(p, size); }
void CryptoFree(void* p, const char*, int) { WipingFree(p); }

Result<CryptoApi> Bind() {
  Result<SharedLibrary> lib = SharedLibrary::Open(kSoname);
  if (!lib) return lib.error();
  // Before OpenSSL allocates anything, which libcurl's set-up would be the first to make it do.
  decltype(&::CRYPTO_set_mem_functions) set_mem_functions = nullptr;
  lib->Take(set_mem_functions, "CRYPTO_set_mem_functions");
  if (set_mem_functions != nullptr) {
    (void)set_mem_functions(CryptoMalloc, CryptoRealloc, CryptoFree);
  }
  CryptoApi a{};
  lib->Take(a.BIO_ctrl, "BIO_ctrl");
  lib->Take(a.BIO_free, "BIO_free");
  lib->Take(a.BIO_new, "BIO_new");
  lib->Take(a.BIO_new_mem_buf, "BIO_new_mem_buf");
  lib->Take(a.BIO_s_mem, "BIO_s_mem");
  lib->Take(a.ERR_clear_error, "ERR_clear_error");
  lib->Take(a.EVP_DecodeFinal, "EVP_DecodeFinal");
  lib->Take(a.EVP_DecodeInit, "EVP_DecodeInit");
  lib->Take(a.EVP_DecodeUpdate, "EVP_DecodeUpdate");
  lib->Take(a.EVP_ENCODE_CTX_free, "EVP_ENCODE_CTX_free");
  lib->Take(a.EVP_ENCODE_CTX_new, "EVP_ENCODE_CTX_new");
  lib->Take(a.EVP_EncodeBlock, "EVP_EncodeBlock");
  lib->Take(a.EVP_PKEY_free, "EVP_PKEY_free");
  lib->Take(a.PEM_read_bio_PrivateKey, "PEM_read_bio_PrivateKey");
  lib->Take(a.PEM_read_bio_X509, "PEM_read_bio_X509");
  lib->Take(a.PEM_write_bio_X509, "PEM_write_bio_X509");
  lib->Take(a.X509_check_private_key, "X509_check_private_key");
  lib->Take(a.X509_free, "X509_free");
  lib->Take(a.d2i_X509, "d2i_X509");
  if (Status s = lib->status(); !s) return s.error();
  return a;
}

}  // namespace

Result<const CryptoApi*> LoadCrypto() {
  // Loaded once for the whole process: the library's own state is process-wide too.
  static const Result<CryptoApi> api = Bind();
  if (!api) return api.error();
  return &*api;
}

}  // namespace diskwarden::bao
