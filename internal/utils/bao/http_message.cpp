/*
 * Scans the headers in order; the pointer returned aims into `headers` and lives no longer than
 * they do.
 */
#include "internal/utils/bao/http_message.h"

#include "internal/utils/ascii.h"

namespace diskwarden::bao {

const std::string* HttpResponse::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualsIgnoringAsciiCase(n, name)) return &v;
  }
  return nullptr;
}

}  // namespace diskwarden::bao
