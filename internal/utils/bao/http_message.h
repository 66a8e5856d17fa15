// One request as the HTTP client sends it and the answer it gives back: what the client, the
// transfer's callbacks and the exchange share, without the client itself.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/utils/bao/method.h"

namespace diskwarden::bao {

struct HttpResponse {
  int status = 0;
  std::string reason;  // from the status line; the standard phrase where the line has none
  std::vector<std::pair<std::string, std::string>> headers;  // of the final answer, in order
  std::string body;
  bool body_cut = false;                  // reading stopped at the request's body limit
  std::optional<std::string> read_error;  // the body could not be read whole

  // First value of a header (name compared without case), or nullptr.
  const std::string* Header(std::string_view name) const;
};

struct HttpRequest {
  EndpointMethod method = EndpointMethod::kGet;
  std::string url;                   // as it goes on the wire, without user information
  std::string scheme;                // of `url`, for the proxy choice
  std::string host;                  // host and port of `url`, for the proxy choice
  std::string unix_socket;           // not empty: connect to this socket
  std::vector<std::string> headers;  // "Name: value" lines, checked by the caller
  // PUT only: sent with its Content-Length (0 for an empty body). Must outlive Send.
  std::optional<std::string_view> body;
  // Time left before the call's deadline, and a check that it has passed; none: no deadline.
  std::optional<std::chrono::milliseconds> time_left;
  std::function<bool()> deadline_passed;
  // Whether the run was interrupted by a signal: the transfer then ends at once.
  std::function<bool()> interrupted;
  // Asked once the head of the answer is in: how many body bytes to read before closing
  // the answer; nullopt reads it all.
  std::function<std::optional<size_t>(const HttpResponse& head)> body_limit;
};

}  // namespace diskwarden::bao
