#include "internal/utils/bao/http_client.h"

#include <sys/stat.h>

#include <cctype>
#include <mutex>

#include "internal/utils/bao/curl_api.h"
#include "internal/utils/bao/proxy.h"
#include "internal/utils/bao/transfer.h"
#include "internal/utils/quote.h"

namespace diskwarden::bao {
namespace {

// The connect time-out also covers the TLS handshake in libcurl; the handshake has a shorter
// limit of its own (transfer.h).
constexpr long kPooledConnectTimeoutMs = 30000;
constexpr std::chrono::milliseconds kPooledHandshakeTimeout{10000};
constexpr long kPooledKeepAliveSeconds = 30;
constexpr long kBareKeepAliveSeconds = 15;
constexpr long kPooledIdleSeconds = 90;
constexpr long kBareIdleSeconds = 1L << 30;  // no limit of its own

struct SlistDeleter {
  const CurlApi* api;
  void operator()(curl_slist* l) const { api->slist_free_all(l); }
};

// Whether libcurl's default CA directory exists, so that its default CA file can be left out.
//
// Without SSL_CERT_FILE and SSL_CERT_DIR libcurl reads both of its built-in places: the bundle
// file (/etc/ssl/certs/ca-certificates.crt on Debian), which OpenSSL parses whole on every run
// (~140 certificates, the largest cost of a request), and the hashed directory /etc/ssl/certs,
// where OpenSSL opens only the file of the issuer it looks for. update-ca-certificates keeps
// both: every certificate it writes into the bundle it also links into the directory under
// its subject hash. The bundle is thus part of the directory, and the directory alone trusts
// exactly the roots that the two together did. Where the directory is missing, the defaults
// (the bundle file) stay.
bool SystemDirectoryServes(const CurlApi& c, CURL* h) {
  char* dir = nullptr;
  if (c.easy_getinfo(h, CURLINFO_CAPATH, &dir) != CURLE_OK || dir == nullptr) return false;
  struct stat st {};
  return stat(dir, &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsCertificateFailure(CURLcode rc) {
  return rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE ||
         rc == CURLE_SSL_ISSUER_ERROR;
}

// The text a call fails with when its deadline passes.
Error DeadlinePassed() { return Error("context deadline exceeded", ErrorKind::kDeadline); }

// What fails before any transfer: a scheme other than http(s), no host, a deadline passed.
std::optional<Error> Refuse(const HttpRequest& req) {
  if (req.scheme != "http" && req.scheme != "https") {
    return Error("unsupported protocol scheme " + Quote(req.scheme));
  }
  if (req.host.empty()) return Error("http: no Host in request URL", ErrorKind::kPassing);
  if (req.time_left && req.time_left->count() <= 0) return DeadlinePassed();
  return std::nullopt;
}

// Where and how to connect, the same for both transports.
void SetConnectionOptions(const CurlApi& c, CURL* h, const HttpRequest& req,
                          const std::string& proxy) {
  c.easy_setopt(h, CURLOPT_URL, req.url.c_str());
  c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  c.easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  c.easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  c.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!req.unix_socket.empty()) c.easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, req.unix_socket.c_str());
  c.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  c.easy_setopt(
      h, CURLOPT_SSLVERSION,
      static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
  c.easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
}

// The pooled transport: HTTP/2 by ALPN, its time-outs, and the system's roots from where
// SSL_CERT_FILE and SSL_CERT_DIR point.
void SetPooledOptions(const CurlApi& c, CURL* h, const std::optional<std::string>& ca_file,
                      const std::optional<std::string>& ca_dir) {
  c.easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  c.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kPooledConnectTimeoutMs);
  c.easy_setopt(h, CURLOPT_TCP_KEEPIDLE, kPooledKeepAliveSeconds);
  c.easy_setopt(h, CURLOPT_TCP_KEEPINTVL, kPooledKeepAliveSeconds);
  c.easy_setopt(h, CURLOPT_MAXAGE_CONN, kPooledIdleSeconds);
  // libcurl ignores these variables; the system's roots are read from where they point.
  if (ca_file) c.easy_setopt(h, CURLOPT_CAINFO, ca_file->c_str());
  if (ca_dir) c.easy_setopt(h, CURLOPT_CAPATH, ca_dir->c_str());
  if (!ca_file && !ca_dir && SystemDirectoryServes(c, h)) c.easy_setopt(h, CURLOPT_CAINFO, nullptr);
}

// The bare transport: HTTP/1.1, and trust in the configured certificates alone, or none.
void SetBareOptions(const CurlApi& c, CURL* h, const TransportConfig& config) {
  c.easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  c.easy_setopt(h, CURLOPT_TCP_KEEPIDLE, kBareKeepAliveSeconds);
  c.easy_setopt(h, CURLOPT_TCP_KEEPINTVL, kBareKeepAliveSeconds);
  c.easy_setopt(h, CURLOPT_MAXAGE_CONN, kBareIdleSeconds);
  if (!config.verify) {
    c.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    c.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    return;
  }
  // Only the configured certificates: no CA file and no CA directory besides them.
  c.easy_setopt(h, CURLOPT_CAINFO, nullptr);
  c.easy_setopt(h, CURLOPT_CAPATH, nullptr);
  const std::string& pem = config.ca_pem ? *config.ca_pem : std::string();
  curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
  c.easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
}

// The request's header lines, less those libcurl would add by itself; the list must live
// until the transfer ends.
std::unique_ptr<curl_slist, SlistDeleter> SetHeaders(const CurlApi& c, CURL* h,
                                                     const HttpRequest& req) {
  curl_slist* list = nullptr;
  for (const std::string& line : req.headers) list = c.slist_append(list, line.c_str());
  for (const char* drop : {"Accept:", "Content-Type:", "Expect:"}) {
    list = c.slist_append(list, drop);
  }
  c.easy_setopt(h, CURLOPT_HTTPHEADER, list);
  return std::unique_ptr<curl_slist, SlistDeleter>(list, SlistDeleter{&c});
}

void SetMethodAndBody(const CurlApi& c, CURL* h, const HttpRequest& req) {
  if (req.body) {
    c.easy_setopt(h, CURLOPT_POST, 1L);
    c.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    c.easy_setopt(h, CURLOPT_POSTFIELDS, req.body->data());
  } else {
    c.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  // libcurl copies the word; the method's words are literals, so data() ends with a NUL.
  if (req.method != EndpointMethod::kGet) {
    c.easy_setopt(h, CURLOPT_CUSTOMREQUEST, MethodText(req.method).data());
  }
}

// The transfer's end as a result: the answer, or the failure by its kind.
Result<HttpResponse> Finish(const CurlApi& c, CURL* h, const HttpRequest& req, Transfer& t,
                            CURLcode rc, const char* errbuf) {
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.response.body_cut)) {
    return std::move(t.response);
  }
  if (t.interrupted) return Error("interrupted", ErrorKind::kInterrupted);
  bool at_deadline = t.deadline_hit;
  if (rc == CURLE_OPERATION_TIMEDOUT && req.time_left) {
    // Either the deadline or, earlier, the connect time-out.
    curl_off_t spent_us = 0;
    c.easy_getinfo(h, CURLINFO_TOTAL_TIME_T, &spent_us);
    at_deadline = spent_us / 1000 + 10 >= req.time_left->count();
  }
  if (at_deadline) return DeadlinePassed();
  // The same cause as when a fresh connection closes without answering.
  if (t.resend_refused) return Error("Empty reply from server", ErrorKind::kPassing);
  if (t.handshake_timed_out) return Error("TLS handshake timeout", ErrorKind::kPassing);
  std::string cause = errbuf[0] != '\0' ? errbuf : c.easy_strerror(rc);
  if (t.head_done) {
    t.response.read_error = std::move(cause);
    return std::move(t.response);
  }
  if (IsCertificateFailure(rc) || rc == CURLE_UNSUPPORTED_PROTOCOL) return Error(std::move(cause));
  return Error(std::move(cause), ErrorKind::kPassing);
}

}  // namespace

struct HttpClient::State {
  std::mutex mu;
  const CurlApi* api = nullptr;  // set with `handle`
  CURL* handle = nullptr;        // owns the open connection; reused by every request
  // Pooled: the environment as it was at the first request.
  bool environment_read = false;
  std::optional<ProxyRules> proxy_rules;
  std::optional<std::string> ca_file;  // SSL_CERT_FILE
  std::optional<std::string> ca_dir;   // SSL_CERT_DIR

  ~State() { Close(); }
  void Close() {
    if (handle != nullptr) api->easy_cleanup(handle);
    handle = nullptr;
  }
  void ReadEnvironment(const Env& env) {
    if (environment_read) return;
    environment_read = true;
    proxy_rules = ProxyRules::FromEnv(env);
    ca_file = NonEmpty(env.Get("SSL_CERT_FILE"));
    ca_dir = NonEmpty(env.Get("SSL_CERT_DIR"));
  }
  static std::optional<std::string> NonEmpty(std::optional<std::string> v) {
    if (v && v->empty()) return std::nullopt;
    return v;
  }
};

HttpClient::HttpClient(TransportConfig config)
    : config_(std::move(config)), state_(std::make_unique<State>()) {}

HttpClient::~HttpClient() = default;

void HttpClient::CloseIdleConnections() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->Close();
}

Result<HttpResponse> HttpClient::Send(const HttpRequest& req, const Env& env) {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (std::optional<Error> refused = Refuse(req)) return std::move(*refused);

  const bool pooled = config_.kind == TransportConfig::Kind::kPooled;
  std::string proxy;  // always set: libcurl would otherwise pick one from the environment
  if (pooled) {
    state_->ReadEnvironment(env);
    if (req.unix_socket.empty()) {
      Result<std::string> chosen = state_->proxy_rules->For(req.scheme, req.host);
      if (!chosen) return chosen.error().As(ErrorKind::kPassing);
      proxy = std::move(*chosen);
    }
  }

  // libcurl is opened by the first request of the process, not before.
  Result<const CurlApi*> api = LoadCurl();
  if (!api) return api.error().As(ErrorKind::kLasting);
  const CurlApi& c = **api;
  state_->api = &c;
  if (state_->handle == nullptr) state_->handle = c.easy_init();
  CURL* h = state_->handle;
  if (h == nullptr) return Error("could not start an HTTP transfer", ErrorKind::kPassing);
  c.easy_reset(h);  // keeps the open connection

  char errbuf[CURL_ERROR_SIZE] = {0};
  c.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  SetConnectionOptions(c, h, req, proxy);
  if (pooled) {
    SetPooledOptions(c, h, state_->ca_file, state_->ca_dir);
  } else {
    SetBareOptions(c, h, config_);
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers = SetHeaders(c, h, req);
  SetMethodAndBody(c, h, req);
  if (req.time_left) {
    c.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.time_left->count()));
  }

  Transfer t;
  t.api = &c;
  t.handle = h;
  t.request = &req;
  if (pooled && req.scheme == "https") t.handshake_limit = kPooledHandshakeTimeout;
  WatchTransfer(t);
  const CURLcode rc = c.easy_perform(h);
  c.easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  return Finish(c, h, req, t, rc, errbuf);
}

}  // namespace diskwarden::bao
