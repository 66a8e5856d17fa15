/*
 * Runs the simulator behind a real HttpServer, on a loopback port or a Unix socket, and checks
 * what clients see on the wire. The fixture owns one Simulator, and each test starts a server in
 * front of it with the options it needs. Tests that care about exact bytes send them through
 * RawExchange; the others use httplib clients. Faults are planted and the request log is read
 * through the /_baosim admin paths, which get the admin header.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "tests/support/certificates.h"
#include "tests/support/temp_dir.h"
#include "tools/baosim/http_server.h"
#include "tools/baosim/testing/test_support.h"

namespace diskwarden::baosim {
namespace {

using test::Member;

// Sends `raw` on a fresh connection and returns everything the server writes until it closes.
std::string RawExchange(int port, const std::string& raw) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Bounds each recv to ten seconds, so a server that neither writes nor closes lets the test fail
  // instead of hanging it.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    // An empty answer matches no expected status line, so a failed connection shows up in the
    // caller's checks.
    return "";
  }
  size_t sent = 0;
  while (sent < raw.size()) {
    // MSG_NOSIGNAL turns a connection the server has already closed into an error; without it
    // SIGPIPE would end the whole test program. A failed send still goes on to read, since the
    // server may have answered before it closed.
    ssize_t n = send(fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    // Zero is a normal close, a negative result a timeout or a reset. Both keep the bytes read so
    // far, which the reset case of CutAnswersEndEarly relies on.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

class BaosimServerTest : public ::testing::Test {
 protected:
  BaosimServerTest() : sim_(test::OneRoleConfig(), random_, clock_) {}

  void StartServer(ListenOptions options = {}) {
    // Port 0 lets the system pick a free port, so tests do not collide; they read the real one
    // from server_->port().
    options.port = options.unix_path.empty() ? 0 : options.port;
    auto server = HttpServer::Start(options, sim_);
    ASSERT_TRUE(server.ok()) << server.error().message();
    server_ = std::move(*server);
  }

  httplib::Headers AdminHeaders() { return {{"X-Baosim-Admin", test::kSimulatorAdminToken}}; }

  std::string RequestLog() {
    httplib::Client admin("127.0.0.1", server_->port());
    auto r = admin.Get("/_baosim/requests", AdminHeaders());
    // A failed fetch gives an empty string, in which the callers' searches find nothing.
    return r ? r->body : "";
  }

  // The order of these members matters. random_ and clock_ must exist before sim_ is built from
  // them, and server_ comes last so that it is destroyed first, while the simulator it serves is
  // still alive.
  OpenSslRandom random_;
  SystemClock clock_;
  Simulator sim_;
  std::unique_ptr<HttpServer> server_;
};

TEST_F(BaosimServerTest, AnswersCarryTheServerHeadersAndExactBytes) {
  StartServer();
  EXPECT_EQ(server_->address(), "http://127.0.0.1:" + std::to_string(server_->port()));
  std::string out = RawExchange(server_->port(),
                                "GET /v1/transit/keys/vol1 HTTP/1.1\r\nHost: x\r\n"
                                "X-Vault-Namespace: team9\r\nConnection: close\r\n\r\n");
  // rfind with position 0 can only match at the very start, so this is a prefix test.
  EXPECT_EQ(out.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << out;
  for (const char* header : {"Content-Type: application/json\r\n", "Cache-Control: no-store\r\n",
                             "Content-Length: 35\r\n", "X-Vault-Namespace: team9\r\n"}) {
    EXPECT_NE(out.find(header), std::string::npos) << header;
  }
  // The JSON has 34 characters and the final newline makes 35, the Content-Length checked above.
  // The 4 skips the blank line that ends the headers.
  EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), "{\"errors\":[\"namespace not found\"]}\n");

  // A write without Content-Length has an empty body and is answered at once.
  std::string revoke = RawExchange(server_->port(),
                                   "PUT /v1/auth/token/revoke-self HTTP/1.1\r\nHost: x\r\n"
                                   "X-Vault-Token: s.none\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(revoke.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << revoke;
}

TEST_F(BaosimServerTest, CompressesOnlyWithGzipTurnedOn) {
  // Both servers get this same request, so the gzip option is the only difference between the two
  // answers.
  const std::string ask =
      "GET /v1/transit/keys/vol1 HTTP/1.1\r\nHost: x\r\n"
      "Accept-Encoding: br, gzip\r\nConnection: close\r\n\r\n";
  StartServer();
  std::string plain = RawExchange(server_->port(), ask);
  EXPECT_EQ(plain.find("Content-Encoding"), std::string::npos) << plain;
  // The log proves that the server did receive the offer of gzip and still answered uncompressed.
  // The log writes header names in lower case.
  EXPECT_NE(RequestLog().find("\"accept-encoding\":[\"br, gzip\"]"), std::string::npos);
  server_->Stop();

  ListenOptions gzip;
  gzip.gzip = true;
  StartServer(gzip);
  std::string packed = RawExchange(server_->port(), ask);
  EXPECT_NE(packed.find("Content-Encoding: gzip\r\n"), std::string::npos) << packed;
}

TEST_F(BaosimServerTest, BadInputGetsAnErrorAndTheServerGoesOn) {
  StartServer();
  struct Case {
    const char* label;
    std::string raw;
    std::string status_line;
    std::string body;  // "" = not checked
  };
  // 100000 open brackets would exhaust the stack of a parser that recurses without a limit. The
  // server has to answer with the same error as for other bad JSON.
  std::string deep(100000, '[');
  // The "bad JSON" body has exactly the 5 bytes it announces, so only its JSON is incomplete, not
  // the request. In "bad chunks", `zz` is not a hexadecimal chunk size. The long path is answered
  // with 403 like a request without a token, so its length alone is not refused.
  const Case cases[] = {
      {"garbage", "HELLO\r\n\r\n", "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"unknown method", "BREW /v1/sys/health HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 400 Bad Request", ""},
      {"bad JSON",
       "PUT /v1/auth/approle/login HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
       "Connection: close\r\n\r\n{\"a\":",
       "HTTP/1.1 400 Bad Request", "{\"errors\":[\"error parsing JSON\"]}\n"},
      {"deep JSON",
       "PUT /v1/auth/approle/login HTTP/1.1\r\nHost: x\r\nContent-Length: " +
           std::to_string(deep.size()) + "\r\nConnection: close\r\n\r\n" + deep,
       "HTTP/1.1 400 Bad Request", "{\"errors\":[\"error parsing JSON\"]}\n"},
      {"long path",
       "GET /v1/" + std::string(8000, 'a') +
           " HTTP/1.1\r\nHost: x\r\n"
           "Connection: close\r\n\r\n",
       "HTTP/1.1 403 Forbidden", ""},
      {"bad chunks",
       "PUT /v1/auth/approle/login HTTP/1.1\r\nHost: x\r\n"
       "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\nzz\r\n",
       "HTTP/1.1 400 Bad Request", ""},
      {"outside v1", "GET /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 404 Not Found", "{\"errors\":[]}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string out = RawExchange(server_->port(), c.raw);
    // Compares the whole first line, up to the first line break.
    EXPECT_EQ(out.substr(0, out.find("\r\n")), c.status_line);
    if (!c.body.empty()) {
      EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), c.body);
    }
  }

  httplib::Client cli("127.0.0.1", server_->port());
  // One byte over the limit must be refused for its size.
  auto huge =
      cli.Put("/v1/auth/approle/login", std::string(kMaxRequestBody + 1, ' '), "application/json");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, 413);
  EXPECT_EQ(huge->body, "{\"errors\":[\"error parsing JSON\"]}\n");
  // Exactly at the limit the body gets through: the error is now about a missing field. It also
  // shows that a body of nothing but spaces is not treated as broken JSON.
  auto largest =
      cli.Put("/v1/auth/approle/login", std::string(kMaxRequestBody, ' '), "application/json");
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->status, 400);
  EXPECT_EQ(largest->body, "{\"errors\":[\"missing role_id\"]}\n");

  // An ordinary request after all of the above shows that the server survived it.
  auto health = cli.Get("/v1/sys/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  // A request refused for its size is still logged, with its status.
  EXPECT_NE(RequestLog().find("\"status\":413"), std::string::npos);
}

TEST_F(BaosimServerTest, FaultsOnTheWire) {
  StartServer();
  httplib::Client admin("127.0.0.1", server_->port());
  // The first fault drops the connection for one health request; the second, below, answers a
  // login with a redirect.
  ASSERT_EQ(
      admin
          .Post("/_baosim/faults", AdminHeaders(),
                R"({"method":"GET","path":"/v1/sys/health","action":"close"})", "application/json")
          ->status,
      200);
  ASSERT_EQ(admin
                .Post("/_baosim/faults", AdminHeaders(),
                      R"({"path":"/v1/auth/approle/login","status":307,)"
                      R"("headers":{"Location":"http://127.0.0.1:1/elsewhere"}})",
                      "application/json")
                ->status,
            200);

  httplib::Client cli("127.0.0.1", server_->port());
  auto closed = cli.Get("/v1/sys/health");
  EXPECT_FALSE(closed);  // no answer at all
  // The same request now succeeds, so this fault was used up by one hit.
  auto after = cli.Get("/v1/sys/health");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
  // httplib does not follow redirects unless told to, so the 307 itself is visible and nothing has
  // to listen at the target.
  auto moved = cli.Put("/v1/auth/approle/login", "{}", "application/json");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 307);
  EXPECT_EQ(moved->get_header_value("Location"), "http://127.0.0.1:1/elsewhere");

  std::string log = RequestLog();
  // Faults are numbered from 1 in the order they were posted. The dropped request has a null
  // status because no answer was sent.
  EXPECT_NE(log.find("\"status\":null,\"fault\":1"), std::string::npos) << log;
  EXPECT_NE(log.find("\"status\":307,\"fault\":2"), std::string::npos) << log;
}

// A cut answer carries the whole body's length but only its first bytes, then the connection
// ends: with a normal close, or with a reset the client sees as ECONNRESET.
TEST_F(BaosimServerTest, CutAnswersEndEarly) {
  StartServer();
  httplib::Client admin("127.0.0.1", server_->port());
  for (const char* reset : {"false", "true"}) {
    SCOPED_TRACE(reset);
    ASSERT_EQ(admin
                  .Post("/_baosim/faults", AdminHeaders(),
                        std::string(R"({"path":"/v1/sys/health","action":"cut","cut_bytes":5,)") +
                            R"("reset":)" + reset + "}",
                        "application/json")
                  ->status,
              200);
    // The request does not ask for the connection to be closed; the cut itself has to end it, or
    // RawExchange would wait for its timeout.
    const std::string got = RawExchange(server_->port(), "GET /v1/sys/health HTTP/1.1\r\n\r\n");
    const size_t head_end = got.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << got;
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
    // These are the first 5 bytes of the body, as cut_bytes asks.
    EXPECT_EQ(got.substr(head_end + 4), "{\"ini");
    const size_t length_at = got.find("Content-Length: ");
    ASSERT_NE(length_at, std::string::npos);
    // The announced length must be larger than the 5 bytes that arrived, or a client could not
    // tell that the answer was cut. stoi stops at the end of the number.
    EXPECT_GT(std::stoi(got.substr(length_at + 16)), 5);
  }
  // The client sees the reset as an error of its own.
  httplib::Client cli("127.0.0.1", server_->port());
  ASSERT_EQ(
      admin
          .Post("/_baosim/faults", AdminHeaders(),
                R"({"path":"/v1/sys/health","action":"cut","reset":true})", "application/json")
          ->status,
      200);
  EXPECT_FALSE(cli.Get("/v1/sys/health"));
  const std::string log = RequestLog();
  // This was the third fault posted in this test. Unlike a closed connection, a cut answer is
  // logged with the status it began to send, though the client reported a failure.
  EXPECT_NE(log.find("\"status\":200,\"fault\":3"), std::string::npos) << log;
}

TEST_F(BaosimServerTest, RequestsNameTheirConnection) {
  StartServer();
  {
    httplib::Client keep("127.0.0.1", server_->port());
    // Keep-alive makes both requests use one connection, so they should be logged under the same
    // connection number.
    keep.set_keep_alive(true);
    ASSERT_TRUE(keep.Get("/v1/sys/health"));
    ASSERT_TRUE(keep.Get("/v1/sys/health"));
  }
  // A second client opens its own connection, which must get a different number.
  httplib::Client other("127.0.0.1", server_->port());
  ASSERT_TRUE(other.Get("/v1/sys/health"));
  std::string log = RequestLog();
  auto connection = [&](int seq) {
    std::string key = "{\"seq\":" + std::to_string(seq) + ",\"connection\":";
    auto at = log.find(key);
    // Three characters are enough to tell connection 1 from 10, because they take in what follows
    // the number: `1,"` against `10,`.
    return at == std::string::npos ? std::string() : log.substr(at + key.size(), 3);
  };
  // Entries that are missing both give an empty string and would compare as equal, so the first
  // one is checked before the comparison.
  ASSERT_FALSE(connection(1).empty()) << log;
  EXPECT_EQ(connection(1), connection(2));
  EXPECT_NE(connection(2), connection(3));
}

TEST_F(BaosimServerTest, StopEndsPendingDelaysAndIdleConnections) {
  StartServer();
  httplib::Client admin("127.0.0.1", server_->port());
  // Ten minutes is far longer than the test may take, so it ends quickly only if Stop interrupts
  // the delay.
  ASSERT_EQ(admin
                .Post("/_baosim/faults", AdminHeaders(),
                      R"({"path":"/v1/sys/health","action":"delay","delay_ms":600000})",
                      "application/json")
                ->status,
            200);
  httplib::Client idle("127.0.0.1", server_->port());
  idle.set_keep_alive(true);
  // Leaves an open connection with nothing pending. It asks for another path so that it does not
  // use up the delay meant for the health request.
  ASSERT_TRUE(idle.Get("/v1/sys/seal-status"));
  // The port is copied in, so the thread does not touch server_ while the main thread stops it.
  std::thread waiting([port = server_->port()] {
    httplib::Client cli("127.0.0.1", port);
    // A long read timeout keeps the client from giving up first; the failure it sees should come
    // from Stop.
    cli.set_read_timeout(std::chrono::seconds(120));
    auto r = cli.Get("/v1/sys/health");
    EXPECT_FALSE(r);
  });
  // Stop must not run before the delayed request has reached the server. The log shows a request
  // while it is still unanswered, so the loop polls for it, with 1000 pauses of 5 ms at most.
  for (int i = 0; i < 1000 && RequestLog().find("/v1/sys/health") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  server_->Stop();
  waiting.join();
  EXPECT_FALSE(server_->running());
}

TEST_F(BaosimServerTest, ServesTlsWithCertificatesFromTheOpensslTool) {
  test::TempDir dir;
  const test::TestCertificates certs = test::TestCertificates::Make(dir, "");
  ASSERT_TRUE(certs.ok()) << test::ReadWholeFile(dir.File("openssl.log"));
  const std::string& cert = certs.server_pem;
  const std::string& key = certs.server_key;

  ListenOptions bad;
  bad.tls_cert = cert;
  // A certificate in place of the key: Start has to report this as an error instead of serving.
  bad.tls_key = cert;
  auto refused = HttpServer::Start(bad, sim_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "could not load TLS certificate or key");

  ListenOptions options;
  options.tls_cert = cert;
  options.tls_key = key;
  StartServer(options);
  EXPECT_EQ(server_->address(), "https://127.0.0.1:" + std::to_string(server_->port()));
  httplib::SSLClient cli("127.0.0.1", server_->port());
  // The client trusts only the test's own authority, so a successful login shows that the served
  // certificate really verifies against it.
  cli.set_ca_cert_path(certs.ca_pem.c_str());
  cli.enable_server_certificate_verification(true);
  auto login = cli.Put("/v1/auth/approle/login", test::kSimulatorLogin, "application/json");
  ASSERT_TRUE(login) << httplib::to_string(login.error());
  EXPECT_EQ(login->status, 200);
  EXPECT_EQ(Member(login->body, "client_token").substr(0, 2), "s.");

  // A client that speaks plain HTTP to the TLS port gets no answer.
  httplib::Client plain("127.0.0.1", server_->port());
  EXPECT_FALSE(plain.Get("/v1/sys/health"));

  // A dropped connection over TLS gives the client no answer either.
  httplib::SSLClient admin("127.0.0.1", server_->port());
  // This client only plants the fault and has no authority file set, so it skips the verification.
  admin.enable_server_certificate_verification(false);
  ASSERT_EQ(admin
                .Post("/_baosim/faults", AdminHeaders(),
                      R"({"path":"/v1/sys/health","action":"close"})", "application/json")
                ->status,
            200);
  EXPECT_FALSE(cli.Get("/v1/sys/health"));
  // The same client connects anew after the drop and gets its answer.
  auto health = cli.Get("/v1/sys/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

TEST_F(BaosimServerTest, ServesAUnixSocket) {
  test::TempDir dir;
  // Puts an ordinary file where the socket should go. Start must refuse and leave it alone, as it
  // might be someone's data.
  std::string path = dir.Write("bao.sock", "");
  ListenOptions options;
  options.unix_path = path;
  auto refused = HttpServer::Start(options, sim_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "could not listen on " + path + ": not a socket");
  std::filesystem::remove(path);

  StartServer(options);
  EXPECT_EQ(server_->address(), "unix://" + path);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask keeps just the permission bits; only the owner may connect to the socket.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  httplib::Client cli(path);
  // With this address family httplib takes the host string as the path of a socket.
  cli.set_address_family(AF_UNIX);
  ASSERT_EQ(cli.Post("/_baosim/faults", AdminHeaders(),
                     R"({"path":"/v1/transit/keys/vol1","action":"close"})", "application/json")
                ->status,
            200);
  auto login = cli.Put("/v1/auth/approle/login", test::kSimulatorLogin, "application/json");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 200);
  httplib::Headers auth = {{"X-Vault-Token", Member(login->body, "client_token")}};
  // The planted fault drops the first read of the key, and the next one goes through.
  EXPECT_FALSE(cli.Get("/v1/transit/keys/vol1", auth));
  auto read = cli.Get("/v1/transit/keys/vol1", auth);
  ASSERT_TRUE(read);
  // The key was never created, so 404 means that the token was accepted and the request got as far
  // as looking for the key.
  EXPECT_EQ(read->status, 404);

  // A socket file left behind by an earlier run is replaced.
  server_->Stop();
  // Stop removes its own socket file. The bind below also depends on that, because it fails on a
  // path that exists.
  EXPECT_FALSE(std::filesystem::exists(path));
  // bind creates the file and close does not remove it, which leaves a socket that nobody listens
  // on, just as a killed server would.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  close(fd);
  StartServer(options);
  // The client from before reaches the new server, since the path is the same.
  EXPECT_TRUE(cli.Get("/v1/sys/health"));
}

}  // namespace
}  // namespace diskwarden::baosim
