// Parsers for the values of the client's environment variables. They only decide whether a
// value is well formed: none of these values changes what the tool does.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/utils/result.h"

namespace diskwarden::bao {

// A decimal integer with an optional sign. Fails with `parsing "<value>": invalid syntax` or
// `parsing "<value>": value out of range` (outside the 64-bit range).
Result<int64_t> ParseDecimalInt(std::string_view value);

// Seconds as a whole number, days as a whole number followed by "d", or a duration such as
// "1m30s" or "1.5h" (units ns, us, ms, s, m, h). Blanks around the value are ignored.
bool IsDurationSeconds(std::string_view value);

// 1, t, T, TRUE, true, True, 0, f, F, FALSE, false, False; nothing for any other text.
std::optional<bool> ParseBool(std::string_view value);

// A decimal number (the rate), optionally followed by ":" and a whole number (the burst).
bool IsRateLimit(std::string_view value);

}  // namespace diskwarden::bao
