// One libcurl transfer: what its callbacks collect (status line, headers, body up to a limit),
// and the guards libcurl lacks: the call's deadline, a TLS handshake limit of our own, and no
// hidden resend of a request that already went out.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "internal/utils/bao/curl_api.h"
#include "internal/utils/bao/http_message.h"

namespace diskwarden::bao {

struct Transfer {
  const CurlApi* api = nullptr;
  CURL* handle = nullptr;
  const HttpRequest* request = nullptr;
  // Handshake limit of a TLS connection opened by this transfer; none: libcurl's own only.
  std::optional<std::chrono::milliseconds> handshake_limit;

  HttpResponse response;
  bool head_done = false;  // the header block of a final (non-1xx) answer is complete
  bool limit_asked = false;
  std::optional<size_t> limit;

  bool deadline_hit = false;         // stopped: the call's deadline passed
  bool interrupted = false;          // stopped: the run was interrupted by a signal
  bool handshake_timed_out = false;  // stopped: the handshake took longer than its limit
  bool resend_refused = false;       // stopped: the connection died after the request went out

  bool request_started = false;        // libcurl is about to send the request
  bool request_written = false;        // bytes of it went out
  std::vector<curl_socket_t> sockets;  // connections opened by this transfer
  std::optional<std::chrono::steady_clock::time_point> connected_at;
};

// Points the handle's callbacks (header, body, progress, debug, socket, pre-request) at `t`.
// Turns libcurl's verbose mode on: its texts go to the debug callback, which keeps nothing.
void WatchTransfer(Transfer& t);

}  // namespace diskwarden::bao
