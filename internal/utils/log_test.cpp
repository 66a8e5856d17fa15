/*
 * Formats one known local time and compares the whole line: small fields are zero-padded, the 987
 * ms do not show, and the message's line feeds stay.
 */
#include "internal/utils/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace diskwarden {
namespace {

TEST(LogTest, LocalDateTimePrefix) {
  std::tm tm{};
  tm.tm_year = 2025 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 7;
  tm.tm_hour = 14;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  // Lets mktime work out whether daylight saving applies, so the hour reads back as 14.
  tm.tm_isdst = -1;
  auto when =
      std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(987);
  EXPECT_EQ(FormatLogLine(when, "Could not revoke auth token: x\ny\n"),
            "2025/03/07 14:05:09 Could not revoke auth token: x\ny\n");
}

}  // namespace
}  // namespace diskwarden
