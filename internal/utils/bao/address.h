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
  std::string path;                     // prefix of every request path (often empty), unescaped
  std::string unix_socket;              // not empty: every connection goes to this socket
};

// Parses vault_addr. Fails with the URL parser's error, e.g.
// `parse "127.0.0.1:8200": first path segment in URL cannot contain colon`.
// "unix://<socket path>" gives scheme "http", host "localhost", no path and the socket. Any other
// scheme, and the empty text, pass here; a query and a fragment are dropped.
Result<ServerAddress> ParseServerAddress(std::string_view text);

// A URL split into its parts. Escapes in the user information, host, path and fragment are
// resolved; the query is kept as written.
struct Url {
  std::string scheme;  // lower case; empty when the text has none
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string host;  // host and optional port, IPv6 literals in brackets
  std::string path;
  std::string opaque;  // the rest after "scheme:" when it does not start with "/"
  std::string query;
  std::string fragment;
};

// Fails with `parse "<text>": <reason>`, the text's password shown as "***". Reasons:
// "invalid control character in URL", "missing protocol scheme", "first path segment in URL
// cannot contain colon", `invalid URL escape "%zz"`, `invalid character " " in host name`,
// `invalid port ":x" after host`, "missing ']' in host", "invalid userinfo".
Result<Url> ParseUrl(std::string_view text);

// The text with the password of its user information, if any, replaced by "***".
std::string RedactPassword(std::string_view url);

}  // namespace diskwarden::bao
