// The simulator on a real socket: TCP on a host and port or a Unix socket path, plain HTTP/1.1
// or TLS.
#pragma once

#include <memory>
#include <string>

#include "internal/utils/result.h"
#include "tools/baosim/simulator.h"

namespace diskwarden::baosim {

struct ListenOptions {
  std::string host = "127.0.0.1";
  int port = 8200;        // 0 picks a free port
  std::string unix_path;  // when set, listen on this socket path instead of host and port
  std::string tls_cert;   // PEM files; both set turns TLS on
  std::string tls_key;
  // Compress answers with gzip when the client accepts it. The real server sends its API
  // answers uncompressed, so this is off by default.
  bool gzip = false;
};

// Largest request body accepted; a larger one gets 413.
inline constexpr size_t kMaxRequestBody = 32u << 20;

class HttpServer {
 public:
  // Binds and starts serving `sim` on a thread of its own; returns once it accepts connections.
  // Ignores SIGPIPE for the whole process, so a peer that goes away cannot end it.
  // Fails with "could not load TLS certificate or key", "could not listen on <addr>".
  static Result<std::unique_ptr<HttpServer>> Start(const ListenOptions& options, Simulator& sim);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const;  // 0 on a Unix socket
  // The address clients use: http://HOST:PORT, https://HOST:PORT or unix://PATH.
  std::string address() const;
  // False once the server has stopped, whether by Stop or by a failure of its socket.
  bool running() const;
  // Stops accepting, drops open connections, ends pending fault delays and waits for every
  // thread. Idempotent.
  void Stop();

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace diskwarden::baosim
