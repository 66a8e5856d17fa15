// The retry policy, in one place: whether an outcome is answered, retried or failed, the kind
// of a failure, the limits, the waits (Retry-After included) and their defaults.
//
// Two loops retry, one inside the other. Inside one try, the exchange (exchange.cpp) sends a
// request up to 1 + max_retries times before the call's deadline, again after a passing
// transport failure or a status of IsRetryableStatus, waiting WaitBefore (about a second).
// Around it, fetch-key (boot/fetch_key/fetch.cpp) makes whole tries, each a fresh login and
// fetch, until its window closes, again after an error of a passing or deadline kind (for an
// API error, KindOfStatus of its status), pausing PauseBetweenTries (seconds) in between. Both
// decide through Decide. 408 and 501 are where they differ: the exchange sends neither again
// (its resend table is part of the tool's contract: the status becomes the call's API error),
// as the same request a second later meets the same server; to fetch-key both are passing, as
// its next try comes seconds later with a new login and connection, when a server that gave up
// reading a request (408) or was not yet set up (501, what an uninitialised server answers)
// may answer.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "internal/utils/bao/http_status.h"
#include "internal/utils/error.h"
#include "internal/utils/platform.h"

namespace diskwarden::bao {

enum class Next { kAnswer, kRetry, kFail };

// After an attempt that failed with `failure` (nullopt: it did not fail): kAnswer when it did
// not fail; kRetry after a passing failure or a deadline of that attempt alone while
// `chance_left`; kFail after a lasting failure or an interrupt, or when no chance is left.
Next Decide(std::optional<ErrorKind> failure, bool chance_left);

// 412, 429, 500 and every status from 502 on: the exchange sends the request again.
bool IsRetryableStatus(int status);

// The kind of an error answer: passing for 408, 412, 429 and every 5xx; lasting otherwise.
ErrorKind KindOfStatus(int status);

// The limits and both shapes of wait, with their defaults; the client settings (settings.h)
// take theirs from here.
struct RetryPolicy {
  // Inside one try: the exchange's resends of a request and the waits before them.
  int max_retries = 2;
  std::chrono::nanoseconds min_wait = std::chrono::seconds(1);
  std::chrono::nanoseconds max_wait = std::chrono::milliseconds(1500);
  // Between tries: fetch-key's pause (DISKWARDEN_FETCH_PAUSE).
  std::chrono::seconds pause = std::chrono::seconds(5);

  // Whether attempt `attempt` (0 for the first) may be followed by another.
  bool ChanceAfter(int attempt) const { return attempt < max_retries; }
  // The wait before retry n (1 before the second attempt): what the Retry-After of a 429 or
  // 503 `answer` (none: the attempt got no answer) asks for, else LinearJitterWait with a fraction
  // drawn from `platform`.
  std::chrono::nanoseconds WaitBefore(int n, const std::optional<AnswerStatus>& answer,
                                      const Platform& platform) const;
  // The pause before the next try: HalfJitterPause with a fraction drawn from `platform`, so
  // that machines booting together spread out.
  std::chrono::milliseconds PauseBetweenTries(const Platform& platform) const;
};

// n x (min + jitter), the jitter being `fraction` (in [0, 1)) of max - min cut to whole
// nanoseconds; n x min when max is not above min. n is 1 before the second attempt.
std::chrono::nanoseconds LinearJitterWait(int n, std::chrono::nanoseconds min,
                                          std::chrono::nanoseconds max, double fraction);

// `pause` plus `fraction` (in [0, 1)) of half of it and one millisecond, cut to whole
// milliseconds: from the pause up to half of it more.
std::chrono::milliseconds HalfJitterPause(std::chrono::seconds pause, double fraction);

// The wait that a Retry-After value asks for: a decimal number of seconds that is not
// negative, or an HTTP date such as "Mon, 02 Jan 2006 15:04:05 GMT" (zero once it has passed).
// A wait beyond the clock's range saturates to nanoseconds::max(), which the deadline cuts.
// nullopt when the value is neither.
std::optional<std::chrono::nanoseconds> RetryAfterWait(std::string_view value,
                                                       std::chrono::system_clock::time_point now);

// The transport error text, followed by advice when it shows that a TLS connection met a
// server speaking plain HTTP; unchanged otherwise.
std::string WithPlainHttpAdvice(const std::string& transport_error);

}  // namespace diskwarden::bao
