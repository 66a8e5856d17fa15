#include "internal/utils/bao/retry.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "internal/utils/bao/http_date.h"

namespace diskwarden::bao {
namespace {

using std::chrono::nanoseconds;

nanoseconds SaturatingSeconds(uint64_t seconds) {
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max() / 1000000000;
  if (seconds > kMax) return nanoseconds::max();
  return std::chrono::seconds(static_cast<int64_t>(seconds));
}

// The wait from `now` until `when` (seconds since the epoch), worked out in whole seconds
// first: a date of any year, 0000 to 9999, lies outside the nanosecond clock's range of about
// 1677 to 2262, so converting it to a time point would overflow.
nanoseconds UntilSeconds(int64_t when, std::chrono::system_clock::time_point now) {
  constexpr int64_t kNanos = 1000000000;
  const int64_t now_ns = std::chrono::duration_cast<nanoseconds>(now.time_since_epoch()).count();
  int64_t now_s = now_ns / kNanos;
  int64_t now_frac = now_ns % kNanos;
  if (now_frac < 0) {
    now_s -= 1;
    now_frac += kNanos;
  }
  const int64_t seconds = when - now_s;  // |when| and |now_s| stay below 2^40
  if (seconds <= 0) return nanoseconds::zero();
  if (seconds > std::numeric_limits<int64_t>::max() / kNanos) return nanoseconds::max();
  return nanoseconds(seconds * kNanos - now_frac);
}

}  // namespace

Next Decide(std::optional<ErrorKind> failure, bool chance_left) {
  if (!failure) return Next::kAnswer;
  switch (*failure) {
    case ErrorKind::kPassing:
    case ErrorKind::kDeadline:
      return chance_left ? Next::kRetry : Next::kFail;
    case ErrorKind::kLasting:
    case ErrorKind::kInterrupted:
      break;
  }
  return Next::kFail;
}

bool IsRetryableStatus(int status) {
  return status == 412 || status == 429 || status == 500 || status >= 502;
}

ErrorKind KindOfStatus(int status) {
  if (status == 408 || status == 412 || status == 429 || (status >= 500 && status <= 599)) {
    return ErrorKind::kPassing;
  }
  return ErrorKind::kLasting;
}

nanoseconds RetryPolicy::WaitBefore(int n, const std::optional<AnswerStatus>& answer,
                                    const Platform& platform) const {
  if (answer && (answer->code == 429 || answer->code == 503) && answer->retry_after) {
    if (auto asked = RetryAfterWait(*answer->retry_after, platform.WallNow())) return *asked;
  }
  return LinearJitterWait(n, min_wait, max_wait, platform.RandomFraction());
}

std::chrono::milliseconds RetryPolicy::PauseBetweenTries(const Platform& platform) const {
  return HalfJitterPause(pause, platform.RandomFraction());
}

nanoseconds LinearJitterWait(int n, nanoseconds min, nanoseconds max, double fraction) {
  if (max <= min) return n * min;
  const auto jitter = static_cast<int64_t>(fraction * static_cast<double>((max - min).count()));
  return n * (min + nanoseconds(jitter));
}

std::chrono::milliseconds HalfJitterPause(std::chrono::seconds pause, double fraction) {
  using std::chrono::milliseconds;
  const auto base = std::chrono::duration_cast<milliseconds>(pause);
  const auto spread = static_cast<double>(base.count() / 2 + 1);
  return base + milliseconds(static_cast<long long>(fraction * spread));
}

std::optional<nanoseconds> RetryAfterWait(std::string_view value,
                                          std::chrono::system_clock::time_point now) {
  std::string_view digits = value;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc() && n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return SaturatingSeconds(n);
    }
    return std::nullopt;
  }
  auto when = ParseHttpDate(value);
  if (!when) return std::nullopt;
  return UntilSeconds(*when, now);
}

std::string WithPlainHttpAdvice(const std::string& transport_error) {
  // The TLS layer's words for a first record that is not TLS at all.
  if (transport_error.find("tls: oversized") == std::string::npos &&
      transport_error.find("wrong version number") == std::string::npos) {
    return transport_error;
  }
  return transport_error +
         "\n\nThis error usually means that the server is running with TLS disabled\n"
         "but the client is configured to use TLS. Please either enable TLS\n"
         "on the server or run the client with -address set to an address\n"
         "that uses the http protocol:\n\n"
         "    vault <command> -address http://<address>\n\n"
         "You can also set the BAO_ADDR environment variable:\n\n\n"
         "    BAO_ADDR=http://<address> vault <command>\n\n"
         "where <address> is replaced by the actual address to the server.";
}

}  // namespace diskwarden::bao
