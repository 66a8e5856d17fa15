#include "internal/utils/bao/retry.h"

#include <gtest/gtest.h>

namespace diskwarden::bao {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(RetryTest, RetryableStatuses) {
  for (int s : {412, 429, 500, 502, 503, 504, 599}) EXPECT_TRUE(IsRetryableStatus(s)) << s;
  for (int s : {200, 204, 301, 400, 403, 404, 501}) EXPECT_FALSE(IsRetryableStatus(s)) << s;
}

TEST(RetryTest, Decide) {
  using K = ErrorKind;
  const struct {
    std::optional<ErrorKind> failure;
    bool chance_left;
    Next next;
  } cases[] = {
      {std::nullopt, true, Next::kAnswer}, {std::nullopt, false, Next::kAnswer},
      {K::kPassing, true, Next::kRetry},   {K::kPassing, false, Next::kFail},
      {K::kDeadline, true, Next::kRetry},  {K::kDeadline, false, Next::kFail},
      {K::kLasting, true, Next::kFail},    {K::kInterrupted, true, Next::kFail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.failure ? static_cast<int>(*c.failure) : -1) << " " << c.chance_left);
    EXPECT_EQ(Decide(c.failure, c.chance_left), c.next);
  }
}

TEST(RetryTest, KindOfStatus) {
  for (int s : {408, 412, 429, 500, 501, 503, 599}) {
    EXPECT_EQ(KindOfStatus(s), ErrorKind::kPassing) << s;
  }
  for (int s : {400, 401, 403, 404, 405, 409, 499}) {
    EXPECT_EQ(KindOfStatus(s), ErrorKind::kLasting) << s;
  }
}

TEST(RetryTest, LinearJitterWaits) {
  EXPECT_EQ(LinearJitterWait(1, seconds(1), milliseconds(1500), 0.0), seconds(1));
  EXPECT_EQ(LinearJitterWait(1, seconds(1), milliseconds(1500), 0.5), milliseconds(1250));
  EXPECT_EQ(LinearJitterWait(2, seconds(1), milliseconds(1500), 0.5), milliseconds(2500));
  // Cut to whole nanoseconds, never reaching the maximum.
  EXPECT_EQ(LinearJitterWait(1, nanoseconds(10), nanoseconds(13), 0.99), nanoseconds(12));
  EXPECT_EQ(LinearJitterWait(2, seconds(2), seconds(1), 0.7), seconds(4));
}

// The pause between fetch-key's tries: up to half of it more, in whole milliseconds.
TEST(RetryTest, HalfJitterPauses) {
  const struct {
    seconds pause;
    double fraction;
    milliseconds wait;
  } cases[] = {
      {seconds(1), 0.0, milliseconds(1000)},   {seconds(1), 0.5, milliseconds(1250)},
      {seconds(1), 0.999, milliseconds(1500)}, {seconds(5), 0.5, milliseconds(6250)},
      {seconds(0), 0.0, milliseconds(0)},      {seconds(0), 0.999, milliseconds(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pause.count() << " s, " << c.fraction);
    EXPECT_EQ(HalfJitterPause(c.pause, c.fraction), c.wait);
  }
}

TEST(RetryTest, RetryAfter) {
  // Mon, 07 Apr 2025 10:00:00 GMT
  const auto now = std::chrono::system_clock::time_point(seconds(1744020000));
  const struct {
    const char* value;
    std::optional<nanoseconds> wait;
  } cases[] = {
      {"5", seconds(5)},
      {"0", seconds(0)},
      {"+7", seconds(7)},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"Mon, 07 Apr 2025 10:00:30 GMT", seconds(30)},
      {"Mon, 07 Apr 2025 10:01:00 UTC", seconds(60)},
      {"Mon, 07 Apr 2025 09:59:00 GMT", seconds(0)},
      {"Sat, 29 Feb 2025 10:00:30 GMT", std::nullopt},
      {"Mon, 7 Apr 2025 10:00:30 GMT", std::nullopt},
      {"Monday, 07-Apr-25 10:00:30 GMT", std::nullopt},
      {"Mon, 07 Apr 2025 10:00:30", std::nullopt},
      // Extremes: dates beyond the nanosecond clock (1677 to 2262) still give their wait, a
      // wait beyond 292 years saturates, a past date does not wait; seconds saturate too.
      {"Sat, 01 Jan 2263 00:00:00 GMT", seconds(9246182400 - 1744020000)},
      {"Fri, 31 Dec 9999 23:59:59 GMT", nanoseconds::max()},
      {"Sat, 01 Jan 0000 00:00:00 GMT", seconds(0)},
      {"Thu, 01 Jan 1970 00:00:00 GMT", seconds(0)},
      {"9223372036", seconds(9223372036)},
      {"9223372037", nanoseconds::max()},
      {"9223372036854775807", nanoseconds::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(RetryAfterWait(c.value, now), c.wait);
  }
  // A clock with a fraction of a second: the wait ends on the date's whole second.
  EXPECT_EQ(RetryAfterWait("Mon, 07 Apr 2025 10:00:30 GMT", now + milliseconds(250)),
            milliseconds(29750));
  EXPECT_EQ(RetryAfterWait("Mon, 07 Apr 2025 10:00:00 GMT", now + milliseconds(250)), seconds(0));
}

TEST(RetryTest, PlainHttpAdvice) {
  EXPECT_EQ(WithPlainHttpAdvice("Get \"x\": refused"), "Get \"x\": refused");
  EXPECT_EQ(WithPlainHttpAdvice("Get \"x\": tls: oversized record received"),
            "Get \"x\": tls: oversized record received\n\n"
            "This error usually means that the server is running with TLS disabled\n"
            "but the client is configured to use TLS. Please either enable TLS\n"
            "on the server or run the client with -address set to an address\n"
            "that uses the http protocol:\n\n"
            "    vault <command> -address http://<address>\n\n"
            "You can also set the BAO_ADDR environment variable:\n\n\n"
            "    BAO_ADDR=http://<address> vault <command>\n\n"
            "where <address> is replaced by the actual address to the server.");
}

}  // namespace
}  // namespace diskwarden::bao
