/*
 * Parses duration texts into signed 64-bit nanoseconds or seconds. ParseDurationSeconds chooses by
 * the last character: s, m or h goes to ParseGoDuration, d to a whole number of days, and the rest
 * to ParseSecondsInt. Both number parsers collect an unsigned magnitude, test it against the limit
 * and apply the sign last. Errors quote the input, so the original text is passed along beside the
 * part being parsed.
 */
#include "tools/baosim/go_duration.h"

#include <string>

#include "internal/utils/quote.h"

namespace diskwarden::baosim {
namespace {

// One more than INT64_MAX: the largest magnitude a negative result can have.
constexpr uint64_t kMaxDuration = uint64_t{1} << 63;

Error InvalidDuration(std::string_view orig) {
  return Error("time: invalid duration " + Quote(orig));
}

// Returns 0 for an unknown unit, which no real unit uses.
int64_t UnitNanos(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1000;
  if (u == "ms") return 1000000;
  if (u == "s") return 1000000000;
  if (u == "m") return 60LL * 1000000000;
  if (u == "h") return 3600LL * 1000000000;
  return 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

Result<int64_t> ParseSecondsInt(std::string_view digits, std::string_view orig) {
  std::string_view s = digits;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return Error("strconv.ParseInt: parsing " + Quote(orig) + ": invalid syntax");
  uint64_t v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return Error("strconv.ParseInt: parsing " + Quote(orig) + ": invalid syntax");
    // Tested before multiplying, so v * 10 plus a digit still fits in 64 unsigned bits.
    if (v > (kMaxDuration - 1) / 10) {
      return Error("strconv.ParseInt: parsing " + Quote(orig) + ": value out of range");
    }
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  // A negative number may reach 2^63, a positive one only 2^63 - 1.
  if (v > kMaxDuration - (neg ? 0 : 1)) {
    return Error("strconv.ParseInt: parsing " + Quote(orig) + ": value out of range");
  }
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

}  // namespace

Result<int64_t> ParseGoDuration(std::string_view orig) {
  std::string_view s = orig;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number allowed without a unit, with or without a sign.
  if (s == "0") return int64_t{0};
  if (s.empty()) return InvalidDuration(orig);
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return InvalidDuration(orig);
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      if (v > (kMaxDuration - 1) / 10) return InvalidDuration(orig);
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kMaxDuration) return InvalidDuration(orig);
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    uint64_t frac = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && IsDigit(s[j]); ++j) {
        // Digits beyond the precision kept are dropped, but the loop still steps over them to
        // reach the unit.
        if (overflow) continue;
        if (frac > (kMaxDuration - 1) / 10) {
          overflow = true;
          continue;
        }
        frac = frac * 10 + static_cast<uint64_t>(s[j] - '0');
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    // Digits on one side of the point are enough: "1.s" and ".5s" pass, ".s" does not.
    if (!pre && !post) return InvalidDuration(orig);
    // The unit runs to the next digit or point, so "1h 30m" yields the unknown unit "h ".
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !IsDigit(s[u])) ++u;
    if (u == 0) return Error("time: missing unit in duration " + Quote(orig));
    std::string_view unit_text = s.substr(0, u);
    s.remove_prefix(u);
    int64_t unit = UnitNanos(unit_text);
    if (unit == 0) {
      return Error("time: unknown unit " + Quote(unit_text) + " in duration " + Quote(orig));
    }
    auto uunit = static_cast<uint64_t>(unit);
    if (v > kMaxDuration / uunit) return InvalidDuration(orig);
    v *= uunit;
    if (frac > 0) {
      // For "1.5s", v is 1000000000, frac 5 and scale 10, which adds 5 * 100000000 and gives
      // 1500000000.
      v += static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit) / scale));
      if (v > kMaxDuration) return InvalidDuration(orig);
    }
    total += v;
    if (total > kMaxDuration) return InvalidDuration(orig);
  }
  if (neg) return static_cast<int64_t>(0 - total);
  // Only the negative branch above may use the full 2^63.
  if (total > kMaxDuration - 1) return InvalidDuration(orig);
  return static_cast<int64_t>(total);
}

Result<int64_t> ParseDurationSeconds(std::string_view s) {
  if (s.empty()) return int64_t{0};
  char last = s.back();
  if (last == 's' || last == 'm' || last == 'h') {
    auto nanos = ParseGoDuration(s);
    if (!nanos) return nanos.error();
    // Integer division cuts towards zero: "1500ms" gives 1 and "-1.5s" gives -1.
    return *nanos / 1000000000;
  }
  if (last == 'd') {
    // Only a whole, optionally signed number may precede the d: "2d" gives 172800, while "1h2d" is
    // a syntax error.
    auto days = ParseSecondsInt(s.substr(0, s.size() - 1), s.substr(0, s.size() - 1));
    if (!days) return days.error();
    // Keeps the multiplication from overflowing; the largest count accepted is 106751991167300
    // days.
    if (*days > INT64_MAX / 86400 || *days < INT64_MIN / 86400) {
      return Error("strconv.ParseInt: parsing " + Quote(s) + ": value out of range");
    }
    return *days * 86400;
  }
  return ParseSecondsInt(s, s);
}

}  // namespace diskwarden::baosim
