// The one JSON writer: a held value as text, in one of two layouts. Members are written in byte
// order of their names, numbers as their literal text, strings as AppendJsonString writes them;
// no final line feed.
#pragma once

#include <string>

#include "internal/utils/json_value.h"

namespace diskwarden {

enum class JsonLayout {
  kCompact,   // no white space at all: request bodies
  kIndented,  // one blank of indentation per level, ": " after a name, "{}" and "[]" when empty
};

std::string WriteJson(const JsonValue& value, JsonLayout layout);
std::string WriteJson(const JsonObject& object, JsonLayout layout);

}  // namespace diskwarden
