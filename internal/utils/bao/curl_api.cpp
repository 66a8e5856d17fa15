/*
 * Fills a table of libcurl functions looked up at run time and starts the library with allocation
 * hooks of its own. Control runs from the cached loader through one binding routine, in a fixed
 * order: libcrypto, the library, the lookups, their combined check, then the first call into
 * libcurl. The outcome is kept for the life of the process, a failure included, so a load that
 * failed is not tried again.
 */
#include "internal/utils/bao/curl_api.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "internal/utils/bao/crypto_api.h"
#include "internal/utils/bao/shared_library.h"
#include "internal/utils/wipe.h"

namespace diskwarden::bao {
namespace {

constexpr char kSoname[] = "libcurl.so.4";

void* Allocate(size_t size) { return std::malloc(size); }
void* AllocateZeroed(size_t count, size_t size) { return std::calloc(count, size); }

// The size counts the closing NUL, so "abc" takes 4 bytes. The copy comes from malloc like the
// other blocks, because libcurl gives them all back through the same free hook.
char* CopyText(const char* text) {
  const size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

Result<CurlApi> Bind() {
  if (Result<const CryptoApi*> crypto = LoadCrypto(); !crypto) return crypto.error();
  Result<SharedLibrary> lib = SharedLibrary::Open(kSoname);
  if (!lib) return lib.error();
  CurlApi a{};
  lib->Take(a.global_init_mem, "curl_global_init_mem");
  lib->Take(a.easy_init, "curl_easy_init");
  lib->Take(a.easy_cleanup, "curl_easy_cleanup");
  lib->Take(a.easy_reset, "curl_easy_reset");
  lib->Take(a.easy_setopt, "curl_easy_setopt");
  lib->Take(a.easy_perform, "curl_easy_perform");
  lib->Take(a.easy_getinfo, "curl_easy_getinfo");
  lib->Take(a.easy_strerror, "curl_easy_strerror");
  lib->Take(a.slist_append, "curl_slist_append");
  lib->Take(a.slist_free_all, "curl_slist_free_all");
  lib->Take(a.url, "curl_url");
  lib->Take(a.url_cleanup, "curl_url_cleanup");
  lib->Take(a.url_set, "curl_url_set");
  lib->Take(a.url_get, "curl_url_get");
  lib->Take(a.url_strerror, "curl_url_strerror");
  lib->Take(a.free, "curl_free");
  // One check covers all the lookups above; it has to come before the first call through the
  // table.
  if (Status s = lib->status(); !s) return s.error();
  // libcurl expects the hooks in the order malloc, free, realloc, strdup, calloc.
  if (CURLcode rc = a.global_init_mem(CURL_GLOBAL_DEFAULT, Allocate, WipingFree, WipingRealloc,
                                      CopyText, AllocateZeroed);
      rc != CURLE_OK) {
    return Error(std::string("could not initialise libcurl: ") + a.easy_strerror(rc));
  }
  return a;
}

}  // namespace

Result<const CurlApi*> LoadCurl() {
  // Loaded and set up once for the whole process, as libcurl's global state is process-wide.
  static const Result<CurlApi> api = Bind();
  if (!api) return api.error();
  // Points into the static, so callers share the table and do not free it.
  return &*api;
}

}  // namespace diskwarden::bao
