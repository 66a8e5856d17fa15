// The server address of the client: parsed once at client creation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/utils/result.h"

namespace diskwarden::bao {

struct ServerAddress {
  std::string scheme;                   // lower case; "http" for a Unix socket
  std::optional<std::string> user;      // user information, sent as Basic authorization
  std::optional<std::string> password;  // shown as "***" wherever a URL enters an error
  std::string host;                     // host and port; "localhost" for a Unix socket
  std::string path;                     // prefix of every request path (often empty)
  std::string unix_socket;              // not empty: every connection goes to this socket
};

// Parses vault_addr. Fails with the URL parser's error, e.g.
// `parse "127.0.0.1:8200": first path segment in URL cannot contain colon`.
Result<ServerAddress> ParseServerAddress(std::string_view text);

}  // namespace diskwarden::bao
