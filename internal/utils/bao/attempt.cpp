#include "internal/utils/bao/attempt.h"

#include <algorithm>

#include "internal/utils/bao/crypto_api.h"
#include "internal/utils/bao/retry.h"
#include "internal/utils/quote.h"

namespace diskwarden::bao {
namespace {

using std::chrono::nanoseconds;

constexpr int kMaxRequestsPerAttempt = 10;

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Control characters other than the tab, and DEL, are not allowed in a header value: libcurl
// would pass CR and LF through and let the value add headers of its own.
bool IsValidHeaderValue(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

// Fails only when libcrypto cannot be loaded.
Result<std::string> Base64(std::string_view in) {
  Result<const CryptoApi*> api = LoadCrypto();
  if (!api) return api.error();
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int n = (*api)->EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(in.data()),
                                        static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The cause's text is embedded, not wrapped: the advice, when there is one, follows it.
Error Transport(HttpClient& http, const PreparedCall& call, const RequestUrl& url,
                const Error& cause) {
  if (cause.kind() == ErrorKind::kLasting) http.CloseIdleConnections();
  const std::string text =
      std::string(MethodVerb(call.method)) + " " + Quote(url.Display()) + ": " + cause.message();
  return Error(WithPlainHttpAdvice(text), cause.kind());
}

}  // namespace

Deadline::Deadline(Clock now, nanoseconds timeout,
                   std::optional<std::chrono::steady_clock::time_point> cap)
    : now_(std::move(now)) {
  if (timeout > nanoseconds::zero()) at_ = now_() + timeout;
  if (cap && (!at_ || *cap < *at_)) at_ = cap;
}

bool Deadline::Passed() const { return at_ && now_() >= *at_; }

std::optional<nanoseconds> Deadline::Left() const {
  if (!at_) return std::nullopt;
  return std::max(nanoseconds::zero(), *at_ - now_());
}

namespace {

// Where the attempt stands: the request it sends next, after the redirects so far.
struct Hop {
  RequestUrl url;
  EndpointMethod method;
  std::optional<std::string_view> body;
};

Status CheckHeaders(HttpClient& http, const PreparedCall& call) {
  for (const auto& [name, value] : call.headers) {
    if (!IsValidHeaderValue(value)) {
      return Transport(http, call, call.url,
                       Error("invalid header field value for " + Quote(name)));
    }
  }
  return {};
}

// Which part of an answer's body is read: redirects and answers that are retried are only
// drained; a revocation's success is not read at all.
std::optional<size_t> BodyLimit(const PreparedCall& call, bool last, int status) {
  if (IsRedirect(status)) return kDrainBytes;
  if (IsRetryableStatus(status) && (!last || status >= 500)) return kDrainBytes;
  if (call.revocation && status >= 200 && status <= 399) return 0;
  return std::nullopt;
}

// Error: the user information cannot be encoded (libcrypto missing).
Result<HttpRequest> BuildRequest(const PreparedCall& call, const Hop& hop, const Deadline& deadline,
                                 bool last, const std::function<bool()>& interrupted) {
  HttpRequest req;
  req.method = hop.method;
  req.url = hop.url.Text();
  req.scheme = hop.url.scheme;
  req.host = hop.url.host;
  req.unix_socket = call.unix_socket;
  for (const auto& [name, value] : call.headers) req.headers.push_back(name + ": " + value);
  if (hop.url.user) {
    Result<std::string> basic = Base64(*hop.url.user + ":" + hop.url.password.value_or(""));
    if (!basic) return basic.error();
    req.headers.push_back("Authorization: Basic " + *basic);
  }
  req.body = hop.body;
  if (auto left = deadline.Left()) {
    req.time_left = std::chrono::ceil<std::chrono::milliseconds>(*left);
    req.deadline_passed = [&deadline] { return deadline.Passed(); };
  }
  req.interrupted = interrupted;
  req.body_limit = [&call, last](const HttpResponse& head) {
    return BodyLimit(call, last, head.status);
  };
  return req;
}

AnsweredRequest Answered(HttpResponse response, Hop hop) {
  return AnsweredRequest{hop.method, std::move(hop.url), std::move(response)};
}

// Moves `hop` on to the redirect's target and returns nullopt, or returns how the attempt ends
// with this answer.
std::optional<Result<AnsweredRequest>> FollowRedirect(HttpClient& http, const PreparedCall& call,
                                                      Hop& hop, HttpResponse& response, int sent) {
  if (!IsRedirect(response.status)) return Answered(std::move(response), std::move(hop));
  const std::string* location = response.Header("Location");
  if (location == nullptr) {
    if (response.status == 303 || response.status == 308) {
      return Answered(std::move(response), std::move(hop));
    }
    return Error("http: no Location header in response");
  }
  Result<RequestUrl> next = ResolveLocation(hop.url, *location);
  if (!next) return Transport(http, call, hop.url, next.error().As(ErrorKind::kPassing));
  if (hop.url.scheme == "https" && next->scheme != "https") {
    return Error("redirect would cause protocol downgrade");
  }
  if (sent == kMaxRequestsPerAttempt) {
    return Transport(http, call, *next, Error("stopped after 10 redirects"));
  }
  if (response.status != 307 && response.status != 308) {
    hop.method = EndpointMethod::kGet;
    hop.body.reset();
  }
  hop.url = std::move(*next);
  return std::nullopt;
}

}  // namespace

Result<AnsweredRequest> RunAttempt(HttpClient& http, const Env& env, const PreparedCall& call,
                                   const Deadline& deadline, bool last,
                                   const std::function<bool()>& interrupted) {
  if (Status headers = CheckHeaders(http, call); !headers) return headers.error();
  Hop hop{call.url, call.method, std::nullopt};
  if (call.body) hop.body = *call.body;
  for (int sent = 1;; ++sent) {
    Result<HttpRequest> req = BuildRequest(call, hop, deadline, last, interrupted);
    if (!req) return Transport(http, call, hop.url, req.error().As(ErrorKind::kLasting));
    Result<HttpResponse> response = http.Send(*req, env);
    if (!response) return Transport(http, call, hop.url, response.error());
    if (auto ended = FollowRedirect(http, call, hop, *response, sent)) return std::move(*ended);
  }
}

}  // namespace diskwarden::bao
