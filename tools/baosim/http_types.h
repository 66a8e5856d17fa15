// Requests and answers as the simulator sees them, independent of the HTTP library, and the
// answer shapes every endpoint shares.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace diskwarden::baosim {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // as sent, e.g. "PUT"
  std::string path;    // percent-decoded path, e.g. "/v1/transit/keys/vol1"
  std::string target;  // the raw request target, query included
  HeaderList headers;  // names as sent
  std::string body;

  // The first value of header `name` (any letter case), or nullptr.
  const std::string* Header(std::string_view name) const;
  // The raw query text after "?", or "".
  std::string Query() const;
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;
  std::string body;

  const std::string* Header(std::string_view name) const;
  void SetHeader(std::string name, std::string value);
};

// An answer with the server's fixed headers (Content-Type: application/json and
// Cache-Control: no-store) and `body` as it stands.
HttpResponse JsonResponse(int status, std::string body);
// `{"errors":[...]}` and a newline.
HttpResponse ErrorResponse(int status, const std::vector<std::string>& errors);
// 204 with no body.
HttpResponse NoContentResponse();

// The server's multi-error form of one error text: "1 error occurred:\n\t* <text>\n\n".
std::string MultiError(std::string_view text);

bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace diskwarden::baosim
