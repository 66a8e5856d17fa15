#include "internal/utils/bao/testing/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>

#include "internal/utils/ascii.h"

namespace diskwarden::test {
namespace {

std::string Phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 412:
      return "Precondition Failed";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

std::string Build(const Reply& r) {
  if (r.raw) return *r.raw;
  std::string out =
      "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason.value_or(Phrase(r.status)) + "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : r.headers) {
    out += name + ": " + value + "\r\n";
    has_length = has_length || EqualsIgnoringAsciiCase(name, "Content-Length") ||
                 EqualsIgnoringAsciiCase(name, "Transfer-Encoding");
  }
  if (!has_length) out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  if (r.close) out += "Connection: close\r\n";
  return out + "\r\n" + r.body;
}

// One accepted connection, plain or TLS.
class Conn {
 public:
  Conn(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  // Appends what arrives to `buf`; false at the end of the stream or on an error.
  bool ReadMore(std::string& buf) {
    char chunk[16384];
    const int n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk)
                       : static_cast<int>(recv(fd_, chunk, sizeof chunk, 0));
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    return true;
  }
  bool Write(std::string_view data) {
    while (!data.empty()) {
      const int n = ssl_ ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                         : static_cast<int>(send(fd_, data.data(), data.size(), MSG_NOSIGNAL));
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
};

// Reads until `buf` holds `n` bytes.
bool ReadAtLeast(Conn& c, std::string& buf, size_t n) {
  while (buf.size() < n) {
    if (!c.ReadMore(buf)) return false;
  }
  return true;
}

// Reads until `buf` holds `marker`; its position, or npos at the end of the stream.
size_t ReadUntil(Conn& c, std::string& buf, std::string_view marker, size_t from = 0) {
  for (;;) {
    size_t at = buf.find(marker, from);
    if (at != std::string::npos) return at;
    if (!c.ReadMore(buf)) return std::string::npos;
  }
}

// A chunked body starting at buf[0]; consumes it from `buf`.
bool ReadChunked(Conn& c, std::string& buf, std::string& body) {
  for (;;) {
    size_t eol = ReadUntil(c, buf, "\r\n");
    if (eol == std::string::npos) return false;
    const size_t size = std::stoul(buf.substr(0, eol), nullptr, 16);
    buf.erase(0, eol + 2);
    if (size == 0) {
      size_t end = ReadUntil(c, buf, "\r\n");  // no trailers from our clients
      if (end == std::string::npos) return false;
      buf.erase(0, end + 2);
      return true;
    }
    if (!ReadAtLeast(c, buf, size + 2)) return false;
    body += buf.substr(0, size);
    buf.erase(0, size + 2);
  }
}

}  // namespace

struct LoopbackServer::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() {
    if (ctx) SSL_CTX_free(ctx);
  }
};

std::optional<std::string> Recorded::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualsIgnoringAsciiCase(n, name)) return v;
  }
  return std::nullopt;
}

size_t Recorded::CountHeader(std::string_view name) const {
  return static_cast<size_t>(std::count_if(headers.begin(), headers.end(), [&](const auto& h) {
    return EqualsIgnoringAsciiCase(h.first, name);
  }));
}

Reply Json(int status, std::string body, Headers headers) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

Reply Answer(int status, std::string body, Headers headers) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

Reply Stall() {
  Reply r;
  r.stall = true;
  return r;
}

Reply RawThenClose(std::string bytes) {
  Reply r;
  r.raw = std::move(bytes);
  r.close = true;
  return r;
}

std::unique_ptr<LoopbackServer> LoopbackServer::Start(const Options& options) {
  std::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<LoopbackServer> s(new LoopbackServer());
  if (!options.cert_file.empty()) {
    s->tls_ = std::make_unique<Tls>();
    s->tls_->ctx = SSL_CTX_new(TLS_server_method());
    if (!s->tls_->ctx ||
        SSL_CTX_use_certificate_chain_file(s->tls_->ctx, options.cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(s->tls_->ctx, options.key_file.c_str(), SSL_FILETYPE_PEM) !=
            1) {
      return nullptr;
    }
  }
  if (!options.unix_socket.empty()) {
    s->unix_socket_ = options.unix_socket;
    s->listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (options.unix_socket.size() >= sizeof addr.sun_path) return nullptr;
    std::strcpy(addr.sun_path, options.unix_socket.c_str());
    unlink(addr.sun_path);
    if (bind(s->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return nullptr;
  } else {
    s->listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return nullptr;
    socklen_t len = sizeof addr;
    getsockname(s->listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    s->port_ = ntohs(addr.sin_port);
  }
  if (listen(s->listen_fd_, 64) != 0 || pipe2(s->wake_pipe_, O_CLOEXEC) != 0) return nullptr;
  s->acceptor_ = std::thread([p = s.get()] { p->AcceptLoop(); });
  return s;
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
  }
  stopped_cv_.notify_all();
  if (wake_pipe_[1] >= 0) (void)!write(wake_pipe_[1], "x", 1);
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& t : threads_) t.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  for (int fd : wake_pipe_) {
    if (fd >= 0) close(fd);
  }
  if (!unix_socket_.empty()) unlink(unix_socket_.c_str());
}

std::string LoopbackServer::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void LoopbackServer::Script(std::vector<Reply> replies) {
  std::lock_guard<std::mutex> lock(mu_);
  script_.assign(std::make_move_iterator(replies.begin()), std::make_move_iterator(replies.end()));
}

void LoopbackServer::SetHandler(std::function<Reply(const Recorded&)> handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handler_ = std::move(handler);
}

std::vector<Recorded> LoopbackServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

int LoopbackServer::connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connections_;
}

void LoopbackServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) {
      close(fd);
      return;
    }
    const int number = ++connections_;
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd, number] { Serve(fd, number); });
  }
}

Reply LoopbackServer::Next(const Recorded& r) {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.push_back(r);
  if (!script_.empty()) {
    Reply next = std::move(script_.front());
    script_.pop_front();
    return next;
  }
  if (handler_) return handler_(r);
  return Json(500, "{\"errors\":[\"no scripted answer\"]}");
}

void LoopbackServer::WaitForStop() {
  std::unique_lock<std::mutex> lock(mu_);
  stopped_cv_.wait_for(lock, std::chrono::seconds(120), [this] { return stopping_; });
}

void LoopbackServer::Serve(int fd, int number) {
  SSL* ssl = nullptr;
  bool usable = true;
  if (tls_) {
    ssl = SSL_new(tls_->ctx);
    SSL_set_fd(ssl, fd);
    usable = SSL_accept(ssl) == 1;  // a client that refuses the certificate ends it here
  }
  Conn conn(fd, ssl);
  std::string buf;
  while (usable) {
    if (!ReadAtLeast(conn, buf, 1)) break;
    if (buf[0] == 0x16) {  // a TLS handshake sent to plain HTTP: refused as a plain server does
      conn.Write("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
      break;
    }
    const size_t head_end = ReadUntil(conn, buf, "\r\n\r\n");
    if (head_end == std::string::npos) break;
    std::string head = buf.substr(0, head_end);
    buf.erase(0, head_end + 4);

    Recorded r;
    r.connection = number;
    size_t eol = head.find("\r\n");
    std::string line = head.substr(0, eol);
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    r.method = line.substr(0, sp1);
    r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    while (eol != std::string::npos) {
      size_t next = head.find("\r\n", eol + 2);
      std::string h =
          head.substr(eol + 2, next == std::string::npos ? std::string::npos : next - eol - 2);
      size_t colon = h.find(':');
      if (colon != std::string::npos) {
        size_t v = h.find_first_not_of(' ', colon + 1);
        r.headers.emplace_back(h.substr(0, colon), v == std::string::npos ? "" : h.substr(v));
      }
      eol = next;
    }
    if (auto te = r.Header("Transfer-Encoding"); te && EqualsIgnoringAsciiCase(*te, "chunked")) {
      if (!ReadChunked(conn, buf, r.body)) break;
    } else if (auto cl = r.Header("Content-Length")) {
      const size_t n = std::stoul(*cl);
      if (!ReadAtLeast(conn, buf, n)) break;
      r.body = buf.substr(0, n);
      buf.erase(0, n);
    }

    Reply reply = Next(r);
    if (reply.stall) {
      WaitForStop();
      break;
    }
    if (!conn.Write(Build(reply))) break;
    auto connection = r.Header("Connection");
    if (reply.close || (connection && EqualsIgnoringAsciiCase(*connection, "close"))) break;
  }
  if (ssl) {
    if (usable) SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  std::lock_guard<std::mutex> lock(mu_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  close(fd);
}

}  // namespace diskwarden::test
