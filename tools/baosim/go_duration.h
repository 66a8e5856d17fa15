// Duration texts as the server parses them, with the Go runtime's error texts.
//
// Kept apart from the tool's own reading of durations on purpose, as the JSON writer is: the
// simulator is an independent reading of the server, so one mistake cannot hide in both.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/utils/result.h"

namespace diskwarden::baosim {

// A Go duration such as "1h30m", "1.5s" or "-300ms" in nanoseconds. Errors:
// time: invalid duration "<s>" / time: missing unit in duration "<s>" /
// time: unknown unit "<u>" in duration "<s>".
Result<int64_t> ParseGoDuration(std::string_view s);

// Seconds from whole seconds ("300"), days ("2d") or a Go duration ending in s, m or h
// ("15s", "20m"); fractions of a second are cut. "" gives 0. A plain number that does not
// parse gives: strconv.ParseInt: parsing "<s>": invalid syntax (or value out of range).
Result<int64_t> ParseDurationSeconds(std::string_view s);

}  // namespace diskwarden::baosim
