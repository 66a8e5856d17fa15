// The HTTP client of the client settings: a transport configuration plus the open connection
// that the requests of a run share. It sends one request at a time and never follows
// redirects itself; the request exchange does that.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/utils/bao/method.h"
#include "internal/utils/bao/transport_config.h"
#include "internal/utils/env.h"
#include "internal/utils/result.h"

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

class HttpClient {
 public:
  explicit HttpClient(TransportConfig config);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const TransportConfig& config() const { return config_; }

  // Sends one request over the shared connection (opening one when none is open) and gives
  // its answer, or the error of a request that got none: the network or TLS layer's
  // description, whose kind tells whether sending again may help. Passing: refused, reset,
  // name lookup, time-outs, a connection closed early, ... Lasting: an unsupported scheme, a
  // certificate not trusted or not valid, libcurl that cannot be loaded. Deadline: the call's
  // deadline passed. Interrupted: the run was interrupted during the transfer.
  // The pooled transport reads the proxy and trusted-root variables from `env` at the first
  // request and keeps them. The request goes out at most once: a connection that dies after
  // it went out ends the send with a passing failure ("Empty reply from server"). The pooled
  // transport gives up a TLS handshake after 10 s ("TLS handshake timeout", passing).
  Result<HttpResponse> Send(const HttpRequest& request, const Env& env);

  // Closes every open connection; the next request opens a new one.
  void CloseIdleConnections();

 private:
  struct State;
  TransportConfig config_;
  std::unique_ptr<State> state_;
};

}  // namespace diskwarden::bao
