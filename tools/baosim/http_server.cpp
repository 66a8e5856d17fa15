#include "tools/baosim/http_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <optional>
#include <thread>

#include "tools/baosim/connections.h"

namespace diskwarden::baosim {
namespace {

// Set by our handler so the library's error hook can tell our answers from its own.
thread_local bool t_answered = false;
// Set when the connection must end once the current answer is out.
thread_local bool t_end_after_answer = false;
// Set when the request came without a length and we supplied "Content-Length: 0".
thread_local bool t_added_length = false;
// The request's own Accept-Encoding, kept for the request log while the library sees the
// form that picks our compression.
thread_local std::optional<std::string> t_accept_encoding;

// Headers the library adds to each request itself.
bool LibraryHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

HttpRequest Convert(const httplib::Request& r) {
  HttpRequest req;
  req.method = r.method;
  req.path = r.path;
  req.target = r.target;
  for (const auto& [name, value] : r.headers) {
    if (LibraryHeader(name)) continue;
    if (t_added_length && EqualsIgnoreCase(name, "Content-Length")) continue;
    if (EqualsIgnoreCase(name, "Accept-Encoding")) continue;
    req.headers.emplace_back(name, value);
  }
  if (t_accept_encoding) req.headers.emplace_back("Accept-Encoding", *t_accept_encoding);
  req.body = r.body;
  return req;
}

void Apply(const HttpResponse& from, httplib::Response& to) {
  to.status = from.status;
  for (const auto& [name, value] : from.headers) to.set_header(name, value);
  to.body = from.body;
}

}  // namespace

struct HttpServer::Impl {
  explicit Impl(Simulator& s) : sim(s) {}

  bool Wait(std::chrono::milliseconds delay) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, delay, [&] { return stopping; });
    return !stopping;
  }

  void Serve(const httplib::Request& r, httplib::Response& res) {
    t_answered = true;
    Connection* conn = CurrentConnection();
    Outcome out = sim.Handle(Convert(r), conn ? conn->id : 0,
                             [this](std::chrono::milliseconds d) { return Wait(d); });
    if (out.close) {
      if (conn != nullptr) ConnectionRegistry::Drop(*conn);
      res.status = 500;  // never reaches the client: the socket is shut down
      return;
    }
    if (out.cut_bytes) {
      Cut(std::move(out), conn, res);
      return;
    }
    Apply(out.response, res);
  }

  // The status and headers as usual with the whole body's length, then only the first bytes of
  // the body before the connection ends.
  static void Cut(Outcome out, Connection* conn, httplib::Response& res) {
    res.status = out.response.status;
    std::string type = "application/json";
    for (const auto& [name, value] : out.response.headers) {
      if (EqualsIgnoreCase(name, "Content-Type")) {
        type = value;
      } else {
        res.set_header(name, value);
      }
    }
    auto body = std::make_shared<std::string>(std::move(out.response.body));
    const size_t sent = std::min(*out.cut_bytes, body->size());
    const bool reset = out.reset;
    res.set_content_provider(body->size(), type,
                             [body, sent, reset, conn](size_t, size_t, httplib::DataSink& sink) {
                               if (sent > 0) sink.write(body->data(), sent);
                               if (conn != nullptr && reset) {
                                 // Time for the peer to read what was sent, so the reset comes
                                 // after it.
                                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                 ConnectionRegistry::Reset(*conn);
                               } else if (conn != nullptr) {
                                 ConnectionRegistry::EndWriting(*conn);
                               }
                               return false;  // the library then ends the connection
                             });
  }

  // Answers for what the library refuses before our handler runs.
  void OwnError(const httplib::Request& r, httplib::Response& res) {
    Connection* conn = CurrentConnection();
    HttpResponse out;
    if (res.status == 400) {
      // A malformed request ends the connection, since what follows cannot be framed.
      out.status = 400;
      out.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
      if (r.get_header_value("Connection") != "close")
        out.headers.emplace_back("Connection", "close");
      out.body = "400 Bad Request";
      t_end_after_answer = true;
    } else if (res.status == 404) {
      out = ErrorResponse(405, {});  // a method with no route at all
    } else if (res.status == 413) {
      out = ErrorResponse(413, {"error parsing JSON"});
    } else if (res.status == 414) {
      out = ErrorResponse(414, {});
    } else {
      out = ErrorResponse(res.status, {"internal error"});
    }
    sim.RecordRejected(Convert(r), conn ? conn->id : 0, out.status);
    Apply(out, res);
  }

  Simulator& sim;
  ListenOptions options;
  std::unique_ptr<httplib::Server> server;
  ConnectionRegistry registry;
  std::thread thread;
  int port = 0;
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  bool stopped = false;
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { Stop(); }

namespace {

Result<std::unique_ptr<httplib::Server>> MakeServer(const ListenOptions& options) {
  if (options.tls_cert.empty() && options.tls_key.empty())
    return std::make_unique<httplib::Server>();
  auto ssl =
      std::make_unique<httplib::SSLServer>(options.tls_cert.c_str(), options.tls_key.c_str());
  if (!ssl->is_valid()) return Error("could not load TLS certificate or key");
  return std::unique_ptr<httplib::Server>(std::move(ssl));
}

void SetConnectionOptions(httplib::Server& svr, HttpServer::Impl* self) {
  svr.new_task_queue = [self] { return new ConnectionThreads(self->registry); };
  // The library's default also sets SO_REUSEPORT, which would let a second server share a
  // port that is in use instead of failing.
  // TCP_NODELAY is inherited by accepted connections: without it an answer written in two
  // pieces waits for the client's delayed ACK (~40 ms per request). It fails harmlessly on a
  // Unix socket.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
  });
  svr.set_payload_max_length(kMaxRequestBody);
  svr.set_keep_alive_max_count(1000000);
  svr.set_keep_alive_timeout(30);
}

// Every method and path goes to the simulator.
void Route(httplib::Server& svr, HttpServer::Impl* self) {
  auto serve = [self](const httplib::Request& r, httplib::Response& res) { self->Serve(r, res); };
  svr.Get(".*", serve);
  svr.Post(".*", serve);
  svr.Put(".*", serve);
  svr.Delete(".*", serve);
  svr.Patch(".*", serve);
  svr.Options(".*", serve);
}

// What runs around the handler: request headers adjusted before the body is read, the
// library's own refusals answered as the server would, connections ended after an answer.
void SetHooks(httplib::Server& svr, HttpServer::Impl* self, bool gzip) {
  svr.set_pre_routing_handler([gzip](const httplib::Request& r, httplib::Response&) {
    // The request object is the library's own non-const local, so adjusting its headers
    // before the body is read is sound.
    auto& req = const_cast<httplib::Request&>(r);
    t_answered = false;
    // Compression follows our setting, not the library's choice among gzip and brotli.
    t_accept_encoding.reset();
    if (req.has_header("Accept-Encoding")) {
      t_accept_encoding = req.get_header_value("Accept-Encoding");
      req.headers.erase("Accept-Encoding");
      if (gzip && t_accept_encoding->find("gzip") != std::string::npos) {
        req.headers.emplace("Accept-Encoding", "gzip");
      }
    }
    // A request without Content-Length or chunking has an empty body; the library would
    // wait for the peer to close instead.
    t_added_length = !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding");
    if (t_added_length) req.set_header("Content-Length", "0");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  svr.set_error_handler(httplib::Server::HandlerWithResponse(
      [self](const httplib::Request& r, httplib::Response& res) {
        bool ours = t_answered;
        t_answered = false;
        if (ours) return httplib::Server::HandlerResponse::Unhandled;
        self->OwnError(r, res);
        return httplib::Server::HandlerResponse::Handled;
      }));
  svr.set_logger([](const httplib::Request&, const httplib::Response&) {
    t_answered = false;
    if (!t_end_after_answer) return;
    t_end_after_answer = false;
    // Closing outright with unread input would reset the connection and lose the answer.
    if (Connection* conn = CurrentConnection()) ConnectionRegistry::EndWriting(*conn);
  });
}

// Binds the socket of `options`; returns the TCP port (0 on a Unix socket).
Result<int> Bind(httplib::Server& svr, const ListenOptions& options, const std::string& shown) {
  if (!options.unix_path.empty()) {
    struct stat st {};
    if (lstat(options.unix_path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) return Error("could not listen on " + shown + ": not a socket");
      unlink(options.unix_path.c_str());  // left over from an earlier run
    }
    svr.set_address_family(AF_UNIX);
    if (!svr.bind_to_port(options.unix_path, 80)) return Error("could not listen on " + shown);
    chmod(options.unix_path.c_str(), 0600);
    return 0;
  }
  int port = options.port;
  if (port == 0) {
    port = svr.bind_to_any_port(options.host);
  } else if (!svr.bind_to_port(options.host, port)) {
    port = -1;
  }
  if (port <= 0) return Error("could not listen on " + shown);
  return port;
}

}  // namespace

Result<std::unique_ptr<HttpServer>> HttpServer::Start(const ListenOptions& options,
                                                      Simulator& sim) {
  // A peer that goes away mid-answer must not kill the process.
  signal(SIGPIPE, SIG_IGN);
  auto impl = std::make_unique<Impl>(sim);
  impl->options = options;
  auto made = MakeServer(options);
  if (!made) return made.error();
  impl->server = std::move(*made);
  httplib::Server& svr = *impl->server;
  Impl* self = impl.get();
  SetConnectionOptions(svr, self);
  Route(svr, self);
  SetHooks(svr, self, options.gzip);

  const std::string shown = options.unix_path.empty()
                                ? options.host + ":" + std::to_string(options.port)
                                : options.unix_path;
  auto port = Bind(svr, options, shown);
  if (!port) return port.error();
  impl->port = *port;
  impl->registry.SetListener(impl->port, options.unix_path);

  impl->thread = std::thread([self] { self->server->listen_after_bind(); });
  for (int i = 0; i < 5000 && !svr.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  auto server = std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
  if (!server->impl_->server->is_running()) {
    server->Stop();
    return Error("could not listen on " + shown);
  }
  return server;
}

int HttpServer::port() const { return impl_->port; }

std::string HttpServer::address() const {
  const ListenOptions& o = impl_->options;
  if (!o.unix_path.empty()) return "unix://" + o.unix_path;
  bool tls = !o.tls_cert.empty();
  std::string host = o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host;
  return std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(impl_->port);
}

bool HttpServer::running() const { return impl_->server->is_running(); }

void HttpServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  impl_->server->stop();
  // Connections idling in keep-alive would otherwise hold the join up for their time-out.
  for (int i = 0; i < 100 && impl_->thread.joinable(); ++i) {
    impl_->registry.DropAll();
    if (!impl_->server->is_running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  impl_->registry.DropAll();
  if (impl_->thread.joinable()) impl_->thread.join();
  if (!impl_->options.unix_path.empty()) unlink(impl_->options.unix_path.c_str());
}

}  // namespace diskwarden::baosim
