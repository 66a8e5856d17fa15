// The HTTP client of the client settings: a transport configuration plus the open connection
// that the requests of a run share. It sends one request at a time and never follows
// redirects itself; the request exchange does that.
#pragma once

#include <memory>

#include "internal/utils/bao/http_message.h"
#include "internal/utils/bao/transport_config.h"
#include "internal/utils/env.h"
#include "internal/utils/result.h"

namespace diskwarden::bao {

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
