// Reads the first JSON value of a text into a JsonValue: numbers as their literal text, string
// bytes as received, a repeated member name keeping its last value. The parser is iterative and
// the nesting depth is bounded, so no input can exhaust the stack.
#pragma once

#include <string_view>

#include "internal/utils/json_value.h"
#include "internal/utils/result.h"

namespace diskwarden {

// Objects and arrays nested deeper than this are refused by default.
inline constexpr size_t kMaxJsonDepth = 1000;

// Anything after the first value is not looked at. Fails with "invalid JSON at offset N: ..."
// for text that is not JSON, empty or only white space, or nested deeper than `max_depth`.
Result<JsonValue> ReadFirstJsonValue(std::string_view text, size_t max_depth = kMaxJsonDepth);

}  // namespace diskwarden
