/*
 * Checks whether a text is a well-formed integer, duration, boolean or rate limit. The public
 * functions cut a text at its sign, last letter or colon and hand the pieces to small scanners in
 * the unnamed namespace. ParseDecimalInt is public and also serves the others: it bounds whole
 * seconds, days and the burst to 64 bits. Nothing here keeps state between calls.
 */
#include "internal/utils/bao/env_values.h"

#include <array>
#include <cctype>
#include <charconv>
#include <limits>
#include <string>

#include "internal/utils/ascii.h"
#include "internal/utils/quote.h"

namespace diskwarden::bao {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An empty text fails, which is how a lone sign, the exponent of "1e" and the burst of "5:" are
// refused.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// 2^63 is one more than the largest signed 64-bit value, so only a negative duration may reach it.
constexpr uint64_t kMaxDuration = uint64_t{1} << 63;  // nanoseconds, sign included

// Nanoseconds per unit; 0 for an unknown unit.
uint64_t UnitNanos(std::string_view unit) {
  constexpr std::array<std::pair<std::string_view, uint64_t>, 8> kUnits{{
      {"ns", 1},
      {"us", 1000},
      {"\xC2\xB5s", 1000},  // micro sign
      {"\xCE\xBCs", 1000},  // Greek mu
      {"ms", 1000000},
      {"s", 1000000000},
      {"m", 60000000000},
      {"h", 3600000000000},
  }};
  for (const auto& [name, nanos] : kUnits) {
    if (name == unit) return nanos;
  }
  return 0;
}

// [-+]?([0-9]*(\.[0-9]*)?[a-z]+)+ within the 64-bit range of nanoseconds.
bool IsDuration(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Only a bare zero, signed or not, goes without a unit; "00" or "0.0" fails below for want of
  // one.
  if (s == "0") return true;
  if (s.empty()) return false;
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return false;
    uint64_t whole = 0;
    size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      // Checked before multiplying: the largest value let through gives 9223372036854775800, so a
      // last digit 8 reaches kMaxDuration and 9 is refused just after.
      if (whole > (kMaxDuration - 1) / 10) return false;
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      if (whole > kMaxDuration) return false;
    }
    bool digits_before = i > 0;
    s.remove_prefix(i);
    uint64_t fraction = 0;
    double scale = 1;
    bool digits_after = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      for (i = 0; i < s.size() && IsDigit(s[i]); ++i) {
        // Dropped digits leave both fraction and scale alone, so their ratio holds, while i still
        // counts them for removal.
        if (overflow || fraction > (kMaxDuration - 1) / 10) {
          overflow = true;  // further digits cannot matter
          continue;
        }
        fraction = fraction * 10 + static_cast<uint64_t>(s[i] - '0');
        scale *= 10;
      }
      digits_after = i > 0;
      s.remove_prefix(i);
    }
    if (!digits_before && !digits_after) return false;
    // The unit runs to the next digit or dot, so "1h30m" takes two rounds, and a sign inside, as
    // in "1h-30m", makes an unknown unit.
    for (i = 0; i < s.size() && s[i] != '.' && !IsDigit(s[i]); ++i) {
    }
    uint64_t unit = UnitNanos(s.substr(0, i));
    if (unit == 0) return false;
    s.remove_prefix(i);
    if (whole > kMaxDuration / unit) return false;
    whole *= unit;
    if (fraction > 0) {
      // "1.5h" has fraction 5 and scale 10, which adds 1800000000000 to the 3600000000000 of the
      // whole hour; anything below a nanosecond is cut off.
      whole += static_cast<uint64_t>(static_cast<double>(fraction) *
                                     (static_cast<double>(unit) / scale));
      if (whole > kMaxDuration) return false;
    }
    total += whole;
    if (total > kMaxDuration) return false;
  }
  return negative || total <= kMaxDuration - 1;
}

// [+-]? then digits with an optional fraction, or a fraction alone; an optional exponent.
bool IsDecimalNumber(std::string_view s) {
  std::string_view rest = s;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
  size_t i = 0;
  size_t int_digits = 0;
  while (i < rest.size() && IsDigit(rest[i])) ++i, ++int_digits;
  size_t frac_digits = 0;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && IsDigit(rest[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
    if (!AllDigits(rest.substr(i))) return false;
    i = rest.size();
  }
  if (i != rest.size()) return false;
  // Beyond the range of a double counts as malformed too.
  std::string text(rest);
  double d = 0;
  // from_chars takes no leading plus, hence the text without its sign. Only its verdict counts:
  // "1e999" is out of range and fails.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

Result<int64_t> ParseDecimalInt(std::string_view value) {
  std::string_view digits = value;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (!AllDigits(digits)) return Error("parsing " + Quote(value) + ": invalid syntax");
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  // A minus allows one more: "-9223372036854775808" passes, the same digits without it do not.
  if (ec != std::errc() || magnitude > kMax + (negative ? 1 : 0)) {
    return Error("parsing " + Quote(value) + ": value out of range");
  }
  if (!negative) return static_cast<int64_t>(magnitude);
  // The lowest value has no positive counterpart in int64_t, so it cannot be made by negation.
  return magnitude == kMax + 1 ? std::numeric_limits<int64_t>::min()
                               : -static_cast<int64_t>(magnitude);
}

bool IsDurationSeconds(std::string_view value) {
  std::string_view s = TrimAsciiSpace(value);
  if (s.empty()) return true;
  char last = s.back();
  if (last == 's' || last == 'm' || last == 'h') return IsDuration(s);
  // "7d" is checked as "7". "1d12h" ends in "h" and fails in IsDuration, which knows no days.
  if (last == 'd') return ParseDecimalInt(s.substr(0, s.size() - 1)).ok();
  return ParseDecimalInt(s).ok();
}

std::optional<bool> ParseBool(std::string_view value) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (value == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (value == f) return false;
  }
  return std::nullopt;
}

bool IsRateLimit(std::string_view value) {
  size_t colon = value.find(':');
  if (colon == std::string_view::npos) return IsDecimalNumber(value);
  std::string_view burst = value.substr(colon + 1);
  // AllDigits refuses the sign that ParseDecimalInt would take, as in "10:+5", and a second colon.
  return IsDecimalNumber(value.substr(0, colon)) && AllDigits(burst) && ParseDecimalInt(burst).ok();
}

}  // namespace diskwarden::bao
