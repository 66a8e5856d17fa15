/*
 * Renders JSON values and optional key descriptions through the shared writer in its indented
 * layout, with "null" for an absent description.
 */
#include "cmd/json_text.h"

#include "internal/utils/json_writer.h"

namespace diskwarden::cmd {

std::string RenderJsonText(const JsonValue& value) {
  return WriteJson(value, JsonLayout::kIndented);
}

std::string RenderJsonText(const std::optional<JsonObject>& description) {
  if (!description) return "null";
  return WriteJson(*description, JsonLayout::kIndented);
}

}  // namespace diskwarden::cmd
