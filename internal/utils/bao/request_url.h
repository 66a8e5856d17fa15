// The URL of a request: built from the server address and an endpoint path, resolved against
// a redirect's Location, and written for the wire or for an error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/utils/bao/address.h"
#include "internal/utils/result.h"

namespace diskwarden::bao {

struct RequestUrl {
  std::string scheme;
  std::optional<std::string> user;      // decoded; sent as Basic authorization
  std::optional<std::string> password;  // decoded; never shown
  std::string host;                     // host and port as in the URL
  std::string path;                     // escaped, as it goes on the wire
  std::string query;                    // without "?"; only a redirect target has one

  // scheme://host/path[?query], without user information.
  std::string Text() const;
  // The form used in error texts: user information with the password as "***".
  std::string Display() const;
};

// Slash-separated path cleaning: repeated slashes collapse, "." and ".." resolve, a trailing
// slash goes. The result is rooted ("/" for nothing left).
std::string CleanPath(std::string_view path);

// Letters, digits and -_.~$&+,/:;=@ stay; every other byte becomes %XX (upper-case hex).
std::string EscapePath(std::string_view path);

// The address's scheme, user information and host, and its path + "/v1/" + endpoint, cleaned
// and escaped.
RequestUrl BuildRequestUrl(const ServerAddress& address, std::string_view endpoint);

// Location resolved against `base`. Fails with `failed to parse Location header "...": ...`, or
// with libcurl's loading error (curl_api.h).
Result<RequestUrl> ResolveLocation(const RequestUrl& base, std::string_view location);

}  // namespace diskwarden::bao
