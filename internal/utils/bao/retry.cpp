#include "internal/utils/bao/retry.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

namespace diskwarden::bao {
namespace {

using std::chrono::nanoseconds;

constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::optional<int> Digits(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDaysIn[month - 1];
}

// "Mon, 02 Jan 2006 15:04:05 MST" as seconds since the epoch; the zone counts as UTC.
std::optional<int64_t> ParseHttpDate(std::string_view s) {
  if (s.size() < 29 || s.substr(3, 2) != ", " || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
      s[19] != ':' || s[22] != ':' || s[25] != ' ') {
    return std::nullopt;
  }
  bool day_name = false;
  for (std::string_view d : kDays) day_name = day_name || s.substr(0, 3) == d;
  int month = 0;
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (s.substr(8, 3) == kMonths[i]) month = static_cast<int>(i) + 1;
  }
  auto day = Digits(s, 5, 2), year = Digits(s, 12, 4);
  auto hour = Digits(s, 17, 2), minute = Digits(s, 20, 2), second = Digits(s, 23, 2);
  if (!day_name || month == 0 || !day || !year || !hour || !minute || !second) return std::nullopt;
  if (*day < 1 || *day > DaysInMonth(*year, month) || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  std::string_view zone = s.substr(26);
  if (zone.size() < 3 || zone.size() > 5) return std::nullopt;
  for (char c : zone) {
    if (c < 'A' || c > 'Z') return std::nullopt;
  }
  return DaysFromCivil(*year, month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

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

nanoseconds RetryPolicy::WaitBefore(int n, const HttpResponse* answer,
                                    const Platform& platform) const {
  if (answer != nullptr && (answer->status == 429 || answer->status == 503)) {
    if (const std::string* after = answer->Header("Retry-After")) {
      if (auto asked = RetryAfterWait(*after, platform.WallNow())) return *asked;
    }
  }
  return LinearJitterWait(n, min_wait, max_wait, platform.RandomFraction());
}

nanoseconds LinearJitterWait(int n, nanoseconds min, nanoseconds max, double fraction) {
  if (max <= min) return n * min;
  const auto jitter = static_cast<int64_t>(fraction * static_cast<double>((max - min).count()));
  return n * (min + nanoseconds(jitter));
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
