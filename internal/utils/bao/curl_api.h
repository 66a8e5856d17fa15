// The libcurl functions the HTTP client calls. libcurl (and through it OpenSSL and its other
// dependencies, some thirty libraries) is opened on first use, so that runs which send nothing
// do not map it. This is the one place that loads it and runs its global set-up.
#pragma once

#include <curl/curl.h>

#include "internal/utils/result.h"

namespace diskwarden::bao {

// Entry points, named as in libcurl without the "curl_" prefix.
struct CurlApi {
  decltype(&::curl_global_init_mem) global_init_mem;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  // Variadic: pass exactly the type the option takes (long, curl_off_t, a pointer).
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free;
};

// Opens libcurl once per process, after libcrypto (see crypto_api.h) so that OpenSSL is set up
// before libcurl starts it, and runs libcurl's global initialisation; later calls give the same
// table. libcurl allocates through functions that wipe every block it gives back (its copies of
// request headers and bodies, answers). Fails with the libcrypto loader's errors, "could not load
// libcurl.so.4: <reason>", "libcurl.so.4 has no <function>" or "could not initialise libcurl:
// <reason>".
Result<const CurlApi*> LoadCurl();

}  // namespace diskwarden::bao
