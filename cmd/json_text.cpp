#include "cmd/json_text.h"

#include "internal/utils/json_string.h"

namespace diskwarden::cmd {
namespace {

void AppendValue(std::string& out, const JsonValue& v, int depth);

void AppendObject(std::string& out, const JsonObject& members, int depth) {
  if (members.empty()) {
    out += "{}";
    return;
  }
  out += "{\n";
  size_t i = 0;
  for (const auto& [name, value] : members) {
    out.append(depth + 1, ' ');
    AppendJsonString(out, name);
    out += ": ";
    AppendValue(out, value, depth + 1);
    out += ++i < members.size() ? ",\n" : "\n";
  }
  out.append(depth, ' ');
  out += '}';
}

void AppendArray(std::string& out, const std::vector<JsonValue>& items, int depth) {
  if (items.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (size_t i = 0; i < items.size(); ++i) {
    out.append(depth + 1, ' ');
    AppendValue(out, items[i], depth + 1);
    out += i + 1 < items.size() ? ",\n" : "\n";
  }
  out.append(depth, ' ');
  out += ']';
}

void AppendValue(std::string& out, const JsonValue& v, int depth) {
  switch (v.kind) {
    case JsonValue::Kind::kNull: out += "null"; return;
    case JsonValue::Kind::kBool: out += v.boolean ? "true" : "false"; return;
    case JsonValue::Kind::kNumber: out += v.text; return;
    case JsonValue::Kind::kString: AppendJsonString(out, v.text); return;
    case JsonValue::Kind::kArray: AppendArray(out, v.array, depth); return;
    case JsonValue::Kind::kObject: AppendObject(out, v.object, depth); return;
  }
}

}  // namespace

std::string RenderJsonText(const JsonValue& value) {
  std::string out;
  AppendValue(out, value, 0);
  return out;
}

std::string RenderJsonText(const std::optional<JsonObject>& description) {
  if (!description) return "null";
  std::string out;
  AppendObject(out, *description, 0);
  return out;
}

}  // namespace diskwarden::cmd
