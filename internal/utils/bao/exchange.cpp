#include "internal/utils/bao/exchange.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include "internal/utils/bao/api_error.h"
#include "internal/utils/bao/attempt.h"
#include "internal/utils/bao/endpoints.h"
#include "internal/utils/bao/json_body.h"
#include "internal/utils/bao/retry.h"
#include "internal/utils/quote.h"

namespace diskwarden::bao {
namespace {

using std::chrono::nanoseconds;

constexpr const char kDeadlineExceeded[] = "context deadline exceeded";
constexpr const char kInterrupted[] = "interrupted";
// After a signal the revocation still gets this long, from its start, to reach the server.
constexpr std::chrono::seconds kRevocationAfterSignal(5);

bool IsPrintableText(std::string_view s) {
  while (!s.empty()) {
    char32_t c;
    bool valid;
    s.remove_prefix(static_cast<size_t>(DecodeUtf8(s, c, valid)));
    if (!IsPrintable(c)) return false;
  }
  return true;
}

// An ordinary call stops at once after a signal; the revocation, which leaves no token behind,
// is given a few seconds first.
enum class CallKind { kOrdinary, kRevocation };

PreparedCall Prepare(const Client::RequestState& state, const Env& env, EndpointMethod method,
                     std::string_view path) {
  PreparedCall call;
  call.method = method;
  call.url = BuildRequestUrl(state.address, path);
  call.unix_socket = state.address.unix_socket;
  for (const auto& [name, value] : state.headers) {
    if (!value.empty()) call.headers.emplace_back(name, value);
  }
  if (!state.token.empty()) call.headers.emplace_back("X-Vault-Token", state.token);
  std::optional<std::string> wrap_ttl = env.Get("BAO_WRAP_TTL");
  if (!wrap_ttl) wrap_ttl = env.Get("VAULT_WRAP_TTL");
  if (wrap_ttl && !wrap_ttl->empty()) call.headers.emplace_back("X-Vault-Wrap-TTL", *wrap_ttl);
  return call;
}

Error DeadlineExceeded() { return Error(kDeadlineExceeded, ErrorKind::kDeadline); }
Error Interrupted() { return Error(kInterrupted, ErrorKind::kInterrupted); }

// The client's own deadline; the revocation, which leaves no token behind, may pass it by a
// few seconds.
std::optional<std::chrono::steady_clock::time_point> CapOf(const Client::RequestState& state,
                                                           const Platform& platform,
                                                           bool revocation) {
  if (!state.deadline || !revocation) return state.deadline;
  return std::max(*state.deadline, platform.Now() + kRevocationAfterSignal);
}

RetryPolicy PolicyOf(const ClientSettings& settings) {
  return RetryPolicy{.max_retries = std::max(0, settings.max_retries),
                     .min_wait = settings.min_retry_wait,
                     .max_wait = settings.max_retry_wait};
}

// What the wait before a retry reads of the attempt: the answer's status and Retry-After.
std::optional<AnswerStatus> StatusOf(const Result<AnsweredRequest>& attempt) {
  if (!attempt) return std::nullopt;
  const std::string* retry_after = attempt->response.Header("Retry-After");
  return AnswerStatus{attempt->response.status,
                      retry_after ? std::optional<std::string_view>(*retry_after) : std::nullopt};
}

// How the attempt failed, nullopt when it brought an answer to judge.
std::optional<ErrorKind> FailureOf(const Result<AnsweredRequest>& attempt, bool out_of_time,
                                   bool interrupted) {
  if (interrupted) return ErrorKind::kInterrupted;
  if (out_of_time) return ErrorKind::kDeadline;
  if (!attempt) return attempt.error().kind();
  if (IsRetryableStatus(attempt->response.status)) return ErrorKind::kPassing;
  return std::nullopt;
}

// The end of a call whose attempt failed with `failure` and is not retried. A retried status
// that is still there goes on to the answer check below 500, and fails the call from 500 on.
Result<AnsweredRequest> Ending(Result<AnsweredRequest> attempt, ErrorKind failure,
                               HttpClient& http) {
  // A lasting failure is the attempt's own, which has closed what it had to (attempt.h).
  if (failure == ErrorKind::kLasting) return attempt.error();
  http.CloseIdleConnections();
  if (failure == ErrorKind::kInterrupted) return Interrupted();
  if (failure == ErrorKind::kDeadline) return DeadlineExceeded();
  if (!attempt) return attempt.error();
  const HttpResponse& response = attempt->response;
  if (response.status < 500) return attempt;
  std::string text = "unexpected HTTP status " + std::to_string(response.status);
  if (!response.reason.empty()) text += " " + response.reason;
  return Error(std::move(text), ErrorKind::kPassing);
}

// Sleeps `wait` before the next attempt; false (after sleeping what was left) when the deadline
// comes first.
bool WaitForRetry(std::chrono::nanoseconds wait, const Deadline& deadline,
                  const Platform& platform) {
  if (auto left = deadline.Left(); left && wait >= *left) {
    platform.Sleep(*left);
    return false;
  }
  platform.Sleep(wait);
  return true;
}

// Sends the call with its retries and waits, up to the answer check: the last answer, or the
// error the call fails with.
Result<AnsweredRequest> RunCall(Client& client, EndpointMethod method, std::string_view path,
                                std::optional<std::string> body, CallKind kind) {
  const bool revocation = kind == CallKind::kRevocation;
  const Platform& platform = client.platform();
  const Client::RequestState state = client.Snapshot();
  const ClientSettings& settings = *state.settings;
  const Deadline deadline([&platform] { return platform.Now(); }, settings.timeout,
                          CapOf(state, platform, revocation));
  PreparedCall call = Prepare(state, platform.env(), method, path);
  call.body = std::move(body);
  call.revocation = revocation;
  if (!IsPrintableText(state.token)) {
    return Error("configured Vault token contains non-printable characters and cannot be used");
  }
  if (!settings.http_client) return Error("the client settings hold no HTTP client");
  HttpClient& http = *settings.http_client;
  const auto started = platform.Now();
  const std::function<bool()> interrupted = [&platform, &started, revocation] {
    if (!platform.Interrupted()) return false;
    return !revocation || platform.Now() - started >= kRevocationAfterSignal;
  };

  const RetryPolicy policy = PolicyOf(settings);
  for (int attempt = 0;; ++attempt) {
    if (interrupted()) return Interrupted();
    const bool chance = policy.ChanceAfter(attempt);
    Result<AnsweredRequest> answered =
        RunAttempt(http, platform.env(), call, deadline, !chance, interrupted);
    const bool out_of_time =
        (!answered && answered.error().kind() == ErrorKind::kDeadline) || deadline.Passed();
    const std::optional<ErrorKind> failure = FailureOf(answered, out_of_time, interrupted());
    switch (Decide(failure, chance && !out_of_time)) {
      case Next::kAnswer:
        return answered;
      case Next::kFail:
        return Ending(std::move(answered), *failure, http);
      case Next::kRetry:
        break;
    }
    const nanoseconds wait = policy.WaitBefore(attempt + 1, StatusOf(answered), platform);
    if (!WaitForRetry(wait, deadline, platform)) {
      http.CloseIdleConnections();
      return DeadlineExceeded();
    }
  }
}

Error ApiErrorOf(const AnsweredRequest& answered) {
  const HttpResponse& response = answered.response;
  const std::string* ns = response.Header("X-Vault-Namespace");
  const ApiError api =
      MakeApiError(std::string(MethodText(answered.method)), answered.url.Display(),
                   response.status, ns ? *ns : "", response.body);
  Refusal refusal{api.status_code, std::nullopt};
  if (!api.raw && !api.errors.empty()) refusal.first_error = api.errors.front();
  return Error(api.Text(), KindOfStatus(api.status_code)).With(std::move(refusal));
}

// A body that came back whole but cannot be decoded may be a passing fault of the server or a
// proxy in front of it.
Result<std::optional<SecretRecord>> Decoded(std::string_view body) {
  Result<std::optional<SecretRecord>> decoded = DecodeSecret(body);
  if (!decoded) return decoded.error().As(ErrorKind::kPassing);
  return decoded;
}

Error ReadError(const std::string& text) { return Error(text, ErrorKind::kPassing); }

bool IsJsonWhitespace(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// A 404 answer of a read, write or delete call; a read (GET) call takes more of them as "none".
Result<std::optional<SecretRecord>> FinishNotFound(const AnsweredRequest& answered,
                                                   EndpointMethod method) {
  const bool read_call = method == EndpointMethod::kGet;
  const std::string& body = answered.response.body;
  if (!body.empty() && IsJsonWhitespace(body)) return std::optional<SecretRecord>();
  if (body.empty()) {
    if (read_call) return std::optional<SecretRecord>();
    return ApiErrorOf(answered);
  }
  Result<std::optional<SecretRecord>> decoded = Decoded(body);
  if (!decoded) return decoded.error();
  if (!read_call) return ApiErrorOf(answered);
  std::optional<SecretRecord>& record = *decoded;
  const bool has_content = record && ((record->warnings && !record->warnings->empty()) ||
                                      (record->data && !record->data->empty()));
  if (!has_content) return std::optional<SecretRecord>();
  return decoded;
}

Result<std::optional<SecretRecord>> Finish(const Result<AnsweredRequest>& call,
                                           EndpointMethod method) {
  if (!call) return call.error();
  const HttpResponse& response = call->response;
  if (response.read_error) return ReadError(*response.read_error);
  if (response.status == 404) return FinishNotFound(*call, method);
  if (response.status < 200 || response.status > 399) return ApiErrorOf(*call);
  return Decoded(response.body);
}

}  // namespace

Result<std::optional<SecretRecord>> Read(Client& client, std::string_view path) {
  return Finish(RunCall(client, EndpointMethod::kGet, path, std::nullopt, CallKind::kOrdinary),
                EndpointMethod::kGet);
}

Result<std::optional<SecretRecord>> Write(Client& client, std::string_view path,
                                          const JsonObject& body) {
  return Finish(
      RunCall(client, EndpointMethod::kPut, path, EncodeJsonBody(body), CallKind::kOrdinary),
      EndpointMethod::kPut);
}

Result<std::optional<SecretRecord>> Delete(Client& client, std::string_view path) {
  return Finish(RunCall(client, EndpointMethod::kDelete, path, std::nullopt, CallKind::kOrdinary),
                EndpointMethod::kDelete);
}

Result<std::optional<SecretRecord>> Send(Client& client, const EndpointUse& use) {
  switch (use.method) {
    case EndpointMethod::kGet:
      return Read(client, use.path);
    case EndpointMethod::kDelete:
      return Delete(client, use.path);
    case EndpointMethod::kPut:
      break;
  }
  if (!use.body) return Error("a write call needs a body");
  return Write(client, use.path, *use.body);
}

Status RevokeSelf(Client& client) {
  const EndpointUse use = RevokeSelfRequest();
  const Result<AnsweredRequest> call =
      RunCall(client, use.method, use.path, "", CallKind::kRevocation);
  if (!call) return call.error();
  const HttpResponse& response = call->response;
  if (response.status >= 200 && response.status <= 399) return {};
  if (response.read_error) return ReadError(*response.read_error);
  return ApiErrorOf(*call);
}

}  // namespace diskwarden::bao
