/*
 * Runs `ParseHttpDate` over one table of texts, each paired with the seconds it must give or with
 * nullopt where it must be refused. The rows cover the epoch, zones, leap days, both ends of the
 * year range, times out of range and malformed text.
 */
#include "internal/utils/bao/http_date.h"

#include <gtest/gtest.h>

namespace diskwarden::bao {
namespace {

TEST(HttpDateTest, Parse) {
  const struct {
    const char* text;
    // Optional because 0 is a valid result, the epoch itself. For 10:00:00 on 7 April 2025 the sum
    // is 20185 days * 86400 + 36000 = 1744020000.
    std::optional<int64_t> seconds;
  } cases[] = {
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Mon, 07 Apr 2025 10:00:00 GMT", 1744020000},
      {"Mon, 07 Apr 2025 10:00:00 CEST", 1744020000},  // every zone counts as UTC
      // Leap days: every fourth year, but not 1900; 2000 is one again.
      {"Thu, 29 Feb 2024 00:00:00 GMT", 1709164800},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"Sat, 29 Feb 2025 00:00:00 GMT", std::nullopt},
      {"Thu, 29 Feb 1900 00:00:00 GMT", std::nullopt},
      {"Wed, 31 Apr 2025 00:00:00 GMT", std::nullopt},
      {"Mon, 00 Apr 2025 00:00:00 GMT", std::nullopt},
      // The ends of four-digit years, far outside the nanosecond clock.
      {"Sat, 01 Jan 0000 00:00:00 GMT", -62167219200},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
      // Times past 23:59:59.
      {"Mon, 07 Apr 2025 24:00:00 GMT", std::nullopt},
      {"Mon, 07 Apr 2025 10:60:00 GMT", std::nullopt},
      {"Mon, 07 Apr 2025 10:00:60 GMT", std::nullopt},
      // Other forms and broken parts.
      {"Monday, 07-Apr-25 10:00:00 GMT", std::nullopt},
      {"Mon Apr  7 10:00:00 2025", std::nullopt},
      {"Mon, 7 Apr 2025 10:00:00 GMT", std::nullopt},
      {"Xyz, 07 Apr 2025 10:00:00 GMT", std::nullopt},
      {"Mon, 07 Apx 2025 10:00:00 GMT", std::nullopt},
      {"Mon, 07 Apr 2O25 10:00:00 GMT", std::nullopt},
      {"Mon, 07 Apr 2025 10.00.00 GMT", std::nullopt},
      {"Mon, 07 Apr 2025 10:00:00", std::nullopt},
      {"Mon, 07 Apr 2025 10:00:00 gmt", std::nullopt},
      {"Mon, 07 Apr 2025 10:00:00 GM", std::nullopt},
      {"Mon, 07 Apr 2025 10:00:00 GMTXYZ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // All rows share one expectation, so the trace puts the row's text into a failure message.
    SCOPED_TRACE(c.text);
    // Nullopt equals only nullopt, so a refused date cannot pass for 0; a mismatch does not stop
    // the later rows.
    EXPECT_EQ(ParseHttpDate(c.text), c.seconds);
  }
}

}  // namespace
}  // namespace diskwarden::bao
