// Request bodies as the server reads them: one JSON object of parameters, with the framework's
// lenient conversion of member values to the field types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/utils/json_value.h"
#include "internal/utils/result.h"

namespace diskwarden::baosim {

// Decodes the first JSON value of `body`. An empty body, one of only white space and `null`
// give an empty object; anything after the first value is ignored. Fails with "error parsing
// JSON" for text that is not JSON or a value that is not an object.
Result<JsonObject> ParseBodyObject(std::string_view body);

// Member `name` of `params` converted to a field type, nullopt when the member is absent.
// Fails with "error converting input <value> for field \"<name>\"" when it does not convert.
Result<std::optional<bool>> GetBoolField(const JsonObject& params, std::string_view name);
Result<std::optional<std::string>> GetStringField(const JsonObject& params, std::string_view name);
Result<std::optional<int64_t>> GetIntField(const JsonObject& params, std::string_view name);
// Whole seconds, or a duration text such as "1h" (see go_duration.h).
Result<std::optional<int64_t>> GetDurationField(const JsonObject& params, std::string_view name);

// The error of the first failed result among `results`, or nullptr when all succeeded.
template <typename... R>
const Error* FirstError(const R&... results) {
  const Error* first = nullptr;
  ((first = first != nullptr ? first : results.ok() ? nullptr : &results.error()), ...);
  return first;
}

// A decimal integer with an optional sign and at most 18 digits, as strconv.Atoi takes it.
std::optional<int64_t> ParseDecimal(std::string_view s);

// `v` written back as compact JSON (numbers as their literal text).
std::string JsonText(const JsonValue& v);

}  // namespace diskwarden::baosim
