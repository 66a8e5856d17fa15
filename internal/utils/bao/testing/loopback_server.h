// A scripted HTTP/1.1 server on loopback (TCP or a Unix socket, plain or TLS) for tests of the
// request exchange: it answers from a script and records every request with the number of the
// connection it came over.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace diskwarden::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Recorded {
  int connection = 0;  // 1 for the first connection accepted, and so on
  std::string method;
  std::string target;
  Headers headers;  // as received, in order
  std::string body;

  // Value of the first header of that name (compared without case), or nullopt.
  std::optional<std::string> Header(std::string_view name) const;
  size_t CountHeader(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::optional<std::string> reason;  // default: a standard phrase
  Headers headers;
  std::string body;                // Content-Length is added unless `headers` set one
  bool close = false;              // close the connection after this answer
  bool stall = false;              // send nothing until the server stops
  std::optional<std::string> raw;  // these bytes instead of an answer built from the above
};

// A reply with a JSON body and its Content-Type.
Reply Json(int status, std::string body, Headers headers = {});
// A reply with any body and no Content-Type.
Reply Answer(int status, std::string body = "", Headers headers = {});
// Nothing at all until the server stops.
Reply Stall();
// These bytes as they are, then the connection closes ("" closes without answering).
Reply RawThenClose(std::string bytes);

class LoopbackServer {
 public:
  struct Options {
    std::string cert_file;  // with key_file: TLS
    std::string key_file;
    std::string unix_socket;  // listen on this socket path instead of 127.0.0.1
  };

  // Listens on 127.0.0.1 with a free port, or on the socket. nullptr if that fails.
  static std::unique_ptr<LoopbackServer> Start(const Options& options);
  static std::unique_ptr<LoopbackServer> Start() { return Start(Options()); }
  ~LoopbackServer();  // stops and joins every thread

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://..."
  std::string url() const;

  // Answers in this order; once they run out, every request gets 500 "no scripted answer".
  void Script(std::vector<Reply> replies);
  // Answers every request that the script does not.
  void SetHandler(std::function<Reply(const Recorded&)> handler);

  std::vector<Recorded> requests() const;
  int connections() const;  // accepted so far

 private:
  LoopbackServer() = default;
  void AcceptLoop();
  void Serve(int fd, int number);
  Reply Next(const Recorded& r);
  void WaitForStop();

  struct Tls;
  std::unique_ptr<Tls> tls_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::string unix_socket_;

  mutable std::mutex mu_;
  std::condition_variable stopped_cv_;
  bool stopping_ = false;
  std::deque<Reply> script_;
  std::function<Reply(const Recorded&)> handler_;
  std::vector<Recorded> requests_;
  std::vector<int> open_fds_;
  int connections_ = 0;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace diskwarden::test
