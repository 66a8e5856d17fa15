// The API error: made from an answer whose status is not a success.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace diskwarden::bao {

struct ApiError {
  std::string method;  // of the last request sent, after any redirects
  std::string url;     // its URL as errors show it (password "***")
  int status_code = 0;
  std::string ns;    // the answer's X-Vault-Namespace header
  bool raw = false;  // the body was not an error list: `raw_message` holds it whole
  std::vector<std::string> errors;
  std::string raw_message;

  // "Error making API request.\n\n", "Namespace: ...\n" unless the namespace is empty or
  // "root/", "URL: METHOD URL\n", "Code: N. Errors:\n\n" (or "Raw Message") and the details:
  // the raw message, or "* text" per error with nothing between them.
  std::string Text() const;
};

// The body is an error list when its first JSON value is null or an object whose `errors` is
// missing, null or an array of strings (null items as empty texts); anything else is raw.
ApiError MakeApiError(std::string method, std::string url, int status_code, std::string ns,
                      std::string_view body);

}  // namespace diskwarden::bao
