// Retry-After and the jittered back-off. The input is 8 bytes for the random fraction, 8 for the
// current wall-clock time, then the Retry-After value. Properties: no wait is ever negative; the
// back-off lies within the table's bounds (n x [1 s, 1.5 s)); a decimal Retry-After asks for
// exactly that many seconds; a date's wait shrinks as time passes, no faster than time, and no
// date, however far off in either direction, overflows the clock.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "fuzz/check.h"
#include "internal/utils/bao/retry.h"

namespace {

using diskwarden::fuzz::Check;
using std::chrono::nanoseconds;

uint64_t Take64(const uint8_t*& data, size_t& size) {
  uint64_t v = 0;
  const size_t n = size < 8 ? size : 8;
  std::memcpy(&v, data, n);
  data += n;
  size -= n;
  return v;
}

void CheckBackOff(uint64_t bits) {
  // A uniform fraction in [0, 1) as the real source gives: 53 random bits.
  const double fraction = static_cast<double>(bits >> 11) * 0x1.0p-53;
  const nanoseconds min = std::chrono::seconds(1);
  const nanoseconds max = std::chrono::milliseconds(1500);
  for (int n = 1; n <= 2; ++n) {
    const nanoseconds wait = diskwarden::bao::LinearJitterWait(n, min, max, fraction);
    Check(wait >= n * min && wait < n * max, "a back-off wait outside n x [1 s, 1.5 s)");
  }
}

bool AllDigits(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckBackOff(Take64(data, size));
  // Any instant a clock of nanoseconds since 1970 can show.
  const auto now = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          nanoseconds(static_cast<int64_t>(Take64(data, size) >> 1))));
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const auto wait = diskwarden::bao::RetryAfterWait(value, now);
  if (!wait) return 0;
  Check(*wait >= nanoseconds::zero(), "a negative Retry-After wait");
  if (AllDigits(value)) {
    std::string_view digits = value[0] == '+' ? value.substr(1) : value;
    digits = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.size() <= 9) {
      int64_t seconds = 0;
      for (char c : digits) seconds = seconds * 10 + (c - '0');
      Check(*wait == std::chrono::seconds(seconds),
            "a Retry-After of seconds asks for another wait");
    }
  }
  // A date: asked a second later, the wait is at most a second shorter and never longer (a wait
  // saturated at the clock's end stays there).
  if (!AllDigits(value) && now.time_since_epoch() < nanoseconds::max() - std::chrono::seconds(1)) {
    const auto later = diskwarden::bao::RetryAfterWait(value, now + std::chrono::seconds(1));
    Check(later.has_value(), "a Retry-After date stopped parsing a second later");
    Check(*later <= *wait, "a Retry-After date asks for a longer wait a second later");
    Check(*wait == nanoseconds::max() || *wait - *later <= std::chrono::seconds(1),
          "a Retry-After date's wait shrank by more than the time that passed");
  }
  return 0;
}
