// The HTTP date of a Retry-After header, "Mon, 02 Jan 2006 15:04:05 GMT": a day name, a
// two-digit day, a month name, a four-digit year, the time and a zone of three to five capital
// letters, which counts as UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace diskwarden::bao {

// Seconds since 1970-01-01 00:00:00 UTC (negative before it), for any year from 0000 to 9999;
// nullopt when the text is not such a date, names a day its month lacks or a time past 23:59:59.
std::optional<int64_t> ParseHttpDate(std::string_view s);

}  // namespace diskwarden::bao
