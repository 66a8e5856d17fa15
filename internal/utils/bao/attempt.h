// One attempt of a call: the request and the redirects it meets, up to 10 requests.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/utils/bao/http_client.h"
#include "internal/utils/bao/request_url.h"
#include "internal/utils/env.h"
#include "internal/utils/result.h"

namespace diskwarden::bao {

// The request of a call, built once when the call starts.
struct PreparedCall {
  EndpointMethod method = EndpointMethod::kGet;
  RequestUrl url;
  std::string unix_socket;  // not empty: every connection goes to this socket
  std::vector<std::pair<std::string, std::string>> headers;  // name, value; none empty
  std::optional<std::string> body;                           // PUT: the exact bytes sent
  bool revocation = false;  // a success answer is closed without being read
};

// The call's deadline on the monotonic clock of the platform: the time-out from now, or `cap`
// when that comes first; none when the time-out is not positive and there is no cap.
class Deadline {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  Deadline(Clock now, std::chrono::nanoseconds timeout,
           std::optional<std::chrono::steady_clock::time_point> cap = std::nullopt);

  bool Passed() const;
  // nullopt without a deadline.
  std::optional<std::chrono::nanoseconds> Left() const;

 private:
  Clock now_;
  std::optional<std::chrono::steady_clock::time_point> at_;
};

// The answer that ended an attempt, and the request it answers: the last one sent, after the
// redirects.
struct AnsweredRequest {
  EndpointMethod method = EndpointMethod::kGet;
  RequestUrl url;
  HttpResponse response;
};

// Bytes of an answer read before it is closed when its body is not needed.
inline constexpr size_t kDrainBytes = 4096;

// Sends the call's request and follows the redirects it meets. `last` tells whether a
// retryable answer will be retried (its body is then only drained). `interrupted` ends a
// transfer under way at once. Gives the last answer, or fails with:
// - a transport error: "Get", "Put" or "Delete" (the call's method), the URL in double quotes,
//   ": " and the cause, plus advice when a TLS connection met a plain-HTTP server; its kind is
//   the cause's (HttpClient::Send), passing for a Location that cannot be resolved, lasting for
//   a header value with control characters (nothing sent), "stopped after 10 redirects" or
//   libcrypto that cannot be loaded;
// - "http: no Location header in response" or "redirect would cause protocol downgrade",
//   lasting.
// A lasting transport error closes the client's idle connections, as the call ends there; a
// redirect that is not followed leaves them open.
Result<AnsweredRequest> RunAttempt(HttpClient& http, const Env& env, const PreparedCall& call,
                                   const Deadline& deadline, bool last,
                                   const std::function<bool()>& interrupted);

}  // namespace diskwarden::bao
