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

AttemptOutcome Transport(const PreparedCall& call, const RequestUrl& url, bool retryable,
                         const std::string& cause) {
  AttemptOutcome o;
  o.kind = AttemptOutcome::Kind::kTransport;
  o.retryable = retryable;
  o.error = call.verb + " " + Quote(url.Display()) + ": " + cause;
  return o;
}

AttemptOutcome Stopped(std::string error) {
  AttemptOutcome o;
  o.kind = AttemptOutcome::Kind::kStopped;
  o.error = std::move(error);
  return o;
}

}  // namespace

Deadline::Deadline(Clock now, nanoseconds timeout) : now_(std::move(now)) {
  if (timeout > nanoseconds::zero()) at_ = now_() + timeout;
}

bool Deadline::Passed() const { return at_ && now_() >= *at_; }

std::optional<nanoseconds> Deadline::Left() const {
  if (!at_) return std::nullopt;
  return std::max(nanoseconds::zero(), *at_ - now_());
}

AttemptOutcome RunAttempt(HttpClient& http, const Env& env, const PreparedCall& call,
                          const Deadline& deadline, bool last,
                          const std::function<bool()>& interrupted) {
  RequestUrl url = call.url;
  std::string method = call.method;
  std::optional<std::string_view> body;
  if (call.body) body = *call.body;

  for (const auto& [name, value] : call.headers) {
    if (!IsValidHeaderValue(value)) {
      return Transport(call, url, false, "invalid header field value for " + Quote(name));
    }
  }

  for (int sent = 1;; ++sent) {
    HttpRequest req;
    req.method = method;
    req.url = url.Text();
    req.scheme = url.scheme;
    req.host = url.host;
    req.unix_socket = call.unix_socket;
    for (const auto& [name, value] : call.headers) req.headers.push_back(name + ": " + value);
    if (url.user) {
      Result<std::string> basic = Base64(*url.user + ":" + url.password.value_or(""));
      if (!basic) return Transport(call, url, false, basic.error().message());
      req.headers.push_back("Authorization: Basic " + *basic);
    }
    req.body = body;
    if (auto left = deadline.Left()) {
      req.time_left = std::chrono::ceil<std::chrono::milliseconds>(*left);
      req.deadline_passed = [&deadline] { return deadline.Passed(); };
    }
    req.interrupted = interrupted;
    req.body_limit = [&call, last](const HttpResponse& head) -> std::optional<size_t> {
      const int s = head.status;
      if (IsRedirect(s)) return kDrainBytes;
      if (IsRetryableStatus(s) && (!last || s >= 500)) return kDrainBytes;
      if (call.revocation && s >= 200 && s <= 399) return 0;
      return std::nullopt;
    };

    HttpResult r = http.Send(req, env);
    if (r.failure) {
      if (r.failure->kind == TransportFailure::Kind::kDeadline) {
        AttemptOutcome o;
        o.kind = AttemptOutcome::Kind::kDeadline;
        return o;
      }
      return Transport(call, url, r.failure->kind == TransportFailure::Kind::kRetryable,
                       r.failure->cause);
    }
    HttpResponse& answer = *r.response;
    if (IsRedirect(answer.status)) {
      const std::string* location = answer.Header("Location");
      if (location != nullptr) {
        Result<RequestUrl> next = ResolveLocation(url, *location);
        if (!next) return Transport(call, url, true, next.error().message());
        if (url.scheme == "https" && next->scheme != "https") {
          return Stopped("redirect would cause protocol downgrade");
        }
        if (sent == kMaxRequestsPerAttempt) {
          return Transport(call, *next, false, "stopped after 10 redirects");
        }
        if (answer.status != 307 && answer.status != 308) {
          method = "GET";
          body.reset();
        }
        url = std::move(*next);
        continue;
      }
      if (answer.status != 303 && answer.status != 308) {
        return Stopped("http: no Location header in response");
      }
    }
    AttemptOutcome o;
    o.kind = AttemptOutcome::Kind::kAnswer;
    o.answer = std::move(answer);
    o.method = std::move(method);
    o.url = std::move(url);
    return o;
  }
}

}  // namespace diskwarden::bao
