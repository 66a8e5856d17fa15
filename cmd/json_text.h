// The indented JSON text in which get-key-info prints a key description.
#pragma once

#include <optional>
#include <string>

#include "internal/utils/json_value.h"

namespace diskwarden::cmd {

// One blank of indentation per level, members in byte order, numbers as read, "<", ">", "&",
// U+2028, U+2029 and control characters escaped, invalid UTF-8 bytes as \ufffd. No final line
// feed. An absent description is "null".
std::string RenderJsonText(const std::optional<JsonObject>& description);
std::string RenderJsonText(const JsonValue& value);

}  // namespace diskwarden::cmd
