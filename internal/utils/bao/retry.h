// When a call tries again and how long it waits first.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace diskwarden::bao {

// 412, 429, 500 and every status from 502 on.
bool IsRetryableStatus(int status);

// n x (min + jitter), the jitter being `fraction` (in [0, 1)) of max - min cut to whole
// nanoseconds; n x min when max is not above min. n is 1 before the second attempt.
std::chrono::nanoseconds LinearJitterWait(int n, std::chrono::nanoseconds min,
                                          std::chrono::nanoseconds max, double fraction);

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
