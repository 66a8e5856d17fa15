// The calls over real TLS (certificates made by the openssl command), through a real HTTP
// proxy (tinyproxy) and through a real HTTP/2 front (nghttpx), all on loopback.
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "internal/utils/bao/exchange.h"
#include "internal/utils/bao/testing/test_client.h"
#include "internal/utils/testing/map_env.h"
#include "tests/support/certificates.h"
#include "tests/support/ports.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace diskwarden::bao {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::Answer;
using test::Json;
using test::LoopbackServer;
using test::Recorded;
using test::TestCertificates;

// The machine's host name when it resolves to loopback addresses only: a name that is not
// "localhost" and not an IP address, so the proxy rules do not exempt it.
std::string LoopbackHostName() {
  char name[256] = {0};
  if (gethostname(name, sizeof name - 1) != 0 || std::string(name) == "localhost") return "";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0) return "";
  bool loopback = true;
  for (addrinfo* a = res; a; a = a->ai_next) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    loopback = loopback && (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  freeaddrinfo(res);
  return loopback ? name : "";
}

TransportConfig Bare(std::optional<std::string> ca_pem, bool verify = true) {
  TransportConfig t;
  t.kind = TransportConfig::Kind::kBare;
  t.verify = verify;
  t.ca_pem = std::move(ca_pem);
  return t;
}

class ExchangeTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    host_ = new std::string(LoopbackHostName());
    certs_ = new TestCertificates(TestCertificates::Make(*dir_, *host_));
  }
  static void TearDownTestSuite() {
    delete certs_;
    delete host_;
    delete dir_;
  }

  void SetUp() override {
    ASSERT_TRUE(certs_->ok()) << test::ReadWholeFile(dir_->File("openssl.log"));
    server_ = StartTls();
    ASSERT_TRUE(server_);
    server_->SetHandler([](const Recorded&) { return Json(200, R"({"data":{"tls":true}})"); });
  }

  static std::unique_ptr<LoopbackServer> StartTls() {
    LoopbackServer::Options o;
    o.cert_file = certs_->server_pem;
    o.key_file = certs_->server_key;
    return LoopbackServer::Start(o);
  }
  test::TestClient Make(const std::string& address, TransportConfig transport) {
    return test::MakeTestClient(address, std::move(transport), test::FakePlatform(time_, env_));
  }
  static std::string Pem(const std::string& path) { return test::ReadWholeFile(path); }
  // A directory holding the certificate of `pem` under its subject-hash name, as
  // update-ca-certificates leaves the system's store.
  static std::string HashedDirectory(const std::string& name, const std::string& pem) {
    const std::string dir = dir_->File(name);
    mkdir(dir.c_str(), 0700);
    std::ofstream(dir + "/root.pem") << Pem(pem);
    EXPECT_EQ(test::RunProgram({"openssl", "rehash", dir}, dir_->File("openssl.log")), 0);
    return dir;
  }

  static test::TempDir* dir_;
  static std::string* host_;
  static TestCertificates* certs_;
  std::unique_ptr<LoopbackServer> server_;
  std::shared_ptr<test::FakeTime> time_ = std::make_shared<test::FakeTime>();
  std::shared_ptr<test::MapEnv> env_ = std::make_shared<test::MapEnv>();
};

test::TempDir* ExchangeTlsTest::dir_ = nullptr;
std::string* ExchangeTlsTest::host_ = nullptr;
TestCertificates* ExchangeTlsTest::certs_ = nullptr;

TEST_F(ExchangeTlsTest, TrustedServers) {
  const std::string hashed_dir = HashedDirectory("roots", certs_->ca_pem);
  const struct {
    const char* label;
    TransportConfig transport;
    const char* cert_file;  // SSL_CERT_FILE, for the pooled transport
    std::string cert_dir;   // SSL_CERT_DIR, for the pooled transport
  } cases[] = {
      {"CA file of the configuration", Bare(Pem(certs_->ca_pem)), nullptr, ""},
      {"verification off", Bare(std::nullopt, false), nullptr, ""},
      {"system roots from SSL_CERT_FILE", TransportConfig(), "ca", ""},
      {"system roots from a hashed SSL_CERT_DIR", TransportConfig(), nullptr, hashed_dir},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto server = StartTls();
    ASSERT_TRUE(server);
    server->SetHandler([](const Recorded&) { return Json(200, R"({"data":{"tls":true}})"); });
    env_->Unset("SSL_CERT_FILE");
    env_->Unset("SSL_CERT_DIR");
    if (c.cert_file) env_->Set("SSL_CERT_FILE", certs_->ca_pem);
    if (!c.cert_dir.empty()) env_->Set("SSL_CERT_DIR", c.cert_dir);
    auto made = Make(server->url(), c.transport);
    for (int i = 0; i < 3; ++i) {
      auto r = Read(*made.client, "a");
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ((*r)->data->at("tls"), JsonValue::Bool(true));
    }
    EXPECT_EQ(server->connections(), 1);
  }
}

TEST_F(ExchangeTlsTest, UntrustedServersGetOneAttempt) {
  const std::string other_dir = HashedDirectory("other-roots", certs_->other_ca_pem);
  const struct {
    const char* label;
    TransportConfig transport;
    bool other_ca_as_system_roots;
    std::string cert_dir;  // SSL_CERT_DIR
  } cases[] = {
      {"unrelated CA file", Bare(Pem(certs_->other_ca_pem)), false, ""},
      {"system roots", TransportConfig(), false, ""},
      {"unrelated CA as system roots", TransportConfig(), true, ""},
      {"unrelated CA in a hashed SSL_CERT_DIR", TransportConfig(), false, other_dir},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto server = StartTls();
    ASSERT_TRUE(server);
    env_->Unset("SSL_CERT_FILE");
    env_->Unset("SSL_CERT_DIR");
    if (c.other_ca_as_system_roots) env_->Set("SSL_CERT_FILE", certs_->other_ca_pem);
    if (!c.cert_dir.empty()) env_->Set("SSL_CERT_DIR", c.cert_dir);
    auto made = Make(server->url(), c.transport);
    auto r = Read(*made.client, "a");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Get \"" + server->url() +
                                       "/v1/a\": SSL certificate problem: unable to get local "
                                       "issuer certificate");
    EXPECT_EQ(server->connections(), 1);
    EXPECT_TRUE(server->requests().empty());
    EXPECT_TRUE(time_->sleeps.empty());
  }
}

// Slow: about 30 s of real time (the waits between attempts are not slept). Set DW_SKIP_SLOW
// to leave it out.
TEST_F(ExchangeTlsTest, SlowHandshakeIsCutAfterTenSecondsPerAttempt) {
  if (std::getenv("DW_SKIP_SLOW") != nullptr) GTEST_SKIP() << "DW_SKIP_SLOW is set";
  // A peer that accepts TCP (the kernel does, from the backlog) and never answers the
  // handshake.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 8), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  auto made = Make(url, TransportConfig());  // the pooled transport; the bare one has no limit
  const auto start = std::chrono::steady_clock::now();
  auto r = Read(*made.client, "a");
  const auto spent = std::chrono::steady_clock::now() - start;
  close(fd);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Get \"" + url + "/v1/a\": TLS handshake timeout");
  EXPECT_EQ(time_->sleeps,
            (std::vector<std::chrono::nanoseconds>{milliseconds(1250), milliseconds(2500)}));
  // Three attempts of 10 s each; the progress callback looks about once a second.
  EXPECT_GE(spent, seconds(30));
  EXPECT_LT(spent, seconds(36));
}

TEST_F(ExchangeTlsTest, RedirectToPlainHttpIsRefused) {
  auto plain = LoopbackServer::Start();
  ASSERT_TRUE(plain);
  server_->Script({Answer(307, "", {{"Location", plain->url() + "/v1/a"}})});
  auto made = Make(server_->url(), Bare(Pem(certs_->ca_pem)));
  auto r = Write(*made.client, "a", {{"k", JsonValue::String("v")}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "redirect would cause protocol downgrade");
  EXPECT_TRUE(plain->requests().empty());
  EXPECT_EQ(plain->connections(), 0);
  EXPECT_TRUE(time_->sleeps.empty());
}

TEST_F(ExchangeTlsTest, TlsToAPlainHttpServer) {
  auto plain = LoopbackServer::Start();
  ASSERT_TRUE(plain);
  const std::string url = "https://127.0.0.1:" + std::to_string(plain->port());
  auto made = Make(url, Bare(Pem(certs_->ca_pem)));
  auto r = Read(*made.client, "a");
  ASSERT_FALSE(r.ok());
  const std::string& text = r.error().message();
  EXPECT_TRUE(text.starts_with("Get \"" + url + "/v1/a\": ")) << text;
  EXPECT_TRUE(text.ends_with(
      "\n\nThis error usually means that the server is running with TLS disabled\nbut the "
      "client is configured to use TLS. Please either enable TLS\non the server or run the "
      "client with -address set to an address\nthat uses the http protocol:\n\n    vault "
      "<command> -address http://<address>\n\nYou can also set the BAO_ADDR environment "
      "variable:\n\n\n    BAO_ADDR=http://<address> vault <command>\n\nwhere <address> is "
      "replaced by the actual address to the server."))
      << text;
  EXPECT_EQ(plain->connections(), 3);
}

// tinyproxy on a loopback port, logging every request it relays.
class Tinyproxy {
 public:
  explicit Tinyproxy(const test::TempDir& dir) : log_(dir.File("tinyproxy.log")) {
    port_ = test::FreeLoopbackPort();
    const std::string conf = dir.File("tinyproxy.conf");
    std::ofstream(conf) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" << log_
                        << "\"\nLogLevel Connect\nMaxClients 20\nAllow 127.0.0.1\n";
    process_ =
        test::ChildProcess::Start({"tinyproxy", "-d", "-c", conf}, dir.File("tinyproxy.out"));
    if (process_ && !test::WaitForPort(port_, seconds(10))) process_.reset();
  }
  bool ok() const { return process_ != nullptr; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request lines it relayed, such as "CONNECT host:443 HTTP/1.1".
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    std::istringstream in(test::ReadWholeFile(log_));
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find("): ");
      if (line.find("Request (file descriptor") != std::string::npos && at != std::string::npos) {
        out.push_back(line.substr(at + 3));
      }
    }
    return out;
  }

 private:
  std::string log_;
  int port_ = 0;
  std::unique_ptr<test::ChildProcess> process_;
};

TEST_F(ExchangeTlsTest, ProxyFromTheEnvironment) {
  if (host_->empty()) GTEST_SKIP() << "the host name does not resolve to loopback only";
  test::TempDir dir;
  Tinyproxy proxy(dir);
  ASSERT_TRUE(proxy.ok()) << test::ReadWholeFile(dir.File("tinyproxy.out"));
  auto plain = LoopbackServer::Start();
  ASSERT_TRUE(plain);
  plain->SetHandler([](const Recorded&) { return Json(200, R"({"data":{}})"); });
  const std::string https_host = *host_ + ":" + std::to_string(server_->port());
  const std::string http_host = *host_ + ":" + std::to_string(plain->port());

  // Used: the proxy relays the request.
  env_->Set("SSL_CERT_FILE", certs_->ca_pem);
  env_->Set("HTTPS_PROXY", proxy.url());
  env_->Set("http_proxy", proxy.url());
  auto via_proxy = Make("https://" + https_host, TransportConfig());
  ASSERT_TRUE(Read(*via_proxy.client, "a").ok());
  auto plain_via_proxy = Make("http://" + http_host, TransportConfig());
  ASSERT_TRUE(Read(*plain_via_proxy.client, "a").ok());
  EXPECT_EQ(proxy.Requests(),
            (std::vector<std::string>{"CONNECT " + https_host + " HTTP/1.1",
                                      "GET http://" + http_host + "/v1/a HTTP/1.1"}));

  // Bypassed: a proxy that does not exist would make these fail.
  env_->Set("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()));
  const std::string port = std::to_string(server_->port());
  const struct {
    const char* label;
    std::string address;
    TransportConfig transport;
    const char* no_proxy;
  } direct[] = {
      {"NO_PROXY names the host", "https://" + https_host, TransportConfig(), nullptr},
      {"loopback address", "https://127.0.0.1:" + port, TransportConfig(), ""},
      {"localhost", "https://localhost:" + port, TransportConfig(), ""},
      {"bare transport", "https://" + https_host, Bare(Pem(certs_->ca_pem)), ""},
  };
  for (const auto& c : direct) {
    SCOPED_TRACE(c.label);
    env_->Set("NO_PROXY", c.no_proxy ? c.no_proxy : *host_);
    auto made = Make(c.address, c.transport);
    auto r = Read(*made.client, "a");
    EXPECT_TRUE(r.ok()) << r.error().message();
  }
  EXPECT_EQ(proxy.Requests().size(), 2u);
}

TEST_F(ExchangeTlsTest, Http2ThroughARealFront) {
  test::TempDir dir;
  auto backend = LoopbackServer::Start();
  ASSERT_TRUE(backend);
  const int port = test::FreeLoopbackPort();
  auto front = test::ChildProcess::Start(
      {"nghttpx", "--conf=/dev/null", "--frontend=127.0.0.1," + std::to_string(port),
       "--backend=127.0.0.1," + std::to_string(backend->port()), "--workers=1", "--no-ocsp",
       "--errorlog-file=" + dir.File("nghttpx.err"), certs_->server_key, certs_->server_pem},
      dir.File("nghttpx.out"));
  ASSERT_TRUE(front && test::WaitForPort(port, seconds(10)))
      << test::ReadWholeFile(dir.File("nghttpx.out"));

  env_->Set("SSL_CERT_FILE", certs_->ca_pem);
  auto made = Make("https://127.0.0.1:" + std::to_string(port), TransportConfig());
  backend->Script({Json(200, "{}"),
                   // The front drops this phrase: HTTP/2 has none.
                   [] {
                     auto r = Json(503, "{}");
                     r.reason = "Busy Right Now";
                     return r;
                   }(),
                   Json(503, "{}"), Json(503, "{}")});
  auto ok = Write(*made.client, "transit/keys/k", {{"exportable", JsonValue::Bool(true)}});
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  auto busy = Read(*made.client, "a");
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().message(), "unexpected HTTP status 503 Service Unavailable");

  auto reqs = backend->requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].Header("Via"), "2 nghttpx");  // the client spoke HTTP/2 to the front
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].body, R"({"exportable":true})");
  EXPECT_EQ(reqs[0].Header("Content-Length"), "19");
  EXPECT_FALSE(reqs[0].Header("Content-Type"));
}

}  // namespace
}  // namespace diskwarden::bao
