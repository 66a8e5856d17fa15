/*
 * Parses a fixed-width HTTP date by position. The separators are checked first, then the names are
 * looked up and `Digits` reads the numbers, and only fields within range reach `DaysFromCivil`,
 * whose day count is scaled to seconds. Any failure gives nullopt. The day name must be a known
 * one but is not compared with the date.
 */
#include "internal/utils/bao/http_date.h"

#include <array>
#include <cstddef>

namespace diskwarden::bao {
namespace {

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
  // Years are counted from March, so a leap day falls at the year's end; January and February
  // belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-01-01 has y = 1969, era 4, yoe 369, doy 306 and doe 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDaysIn[month - 1];
}

}  // namespace

std::optional<int64_t> ParseHttpDate(std::string_view s) {
  // The length test comes first: it keeps every fixed index below in range.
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
  // Must precede the range checks, which dereference these values and index the month table with
  // month - 1.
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

}  // namespace diskwarden::bao
