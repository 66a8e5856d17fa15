// The one JSON writer: a held value as text, in one of two layouts. Members are written in byte
// order of their names (those of JsonMembers in their own order), numbers as their literal
// text, strings as AppendJsonString writes them; no final line feed.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "internal/utils/json_value.h"

namespace diskwarden {

enum class JsonLayout {
  kCompact,   // no white space at all: request bodies
  kIndented,  // one blank of indentation per level, ": " after a name, "{}" and "[]" when empty
};

std::string WriteJson(const JsonValue& value, JsonLayout layout);
std::string WriteJson(const JsonObject& object, JsonLayout layout);

// An object whose members keep the order given, for a format that fixes it (our LUKS2 token).
using JsonMembers = std::vector<std::pair<std::string, JsonValue>>;
std::string WriteJson(const JsonMembers& members, JsonLayout layout);

}  // namespace diskwarden
