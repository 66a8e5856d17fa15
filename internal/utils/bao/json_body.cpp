#include "internal/utils/bao/json_body.h"

#include <string_view>

#include "internal/utils/json_string.h"

namespace diskwarden::bao {
namespace {


void WriteValue(std::string& out, const JsonValue& v);

void WriteObject(std::string& out, const JsonObject& members) {
  out += '{';
  bool first = true;
  for (const auto& [name, value] : members) {
    if (!first) out += ',';
    first = false;
    AppendJsonString(out, name);
    out += ':';
    WriteValue(out, value);
  }
  out += '}';
}

void WriteValue(std::string& out, const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::kNull: out += "null"; return;
    case JsonValue::Kind::kBool: out += v.boolean ? "true" : "false"; return;
    case JsonValue::Kind::kNumber: out += v.text; return;
    case JsonValue::Kind::kString: AppendJsonString(out, v.text); return;
    case JsonValue::Kind::kObject: WriteObject(out, v.object); return;
    case JsonValue::Kind::kArray:
      out += '[';
      for (size_t i = 0; i < v.array.size(); ++i) {
        if (i > 0) out += ',';
        WriteValue(out, v.array[i]);
      }
      out += ']';
      return;
  }
}

}  // namespace

std::string EncodeJsonBody(const JsonObject& body) {
  std::string out;
  WriteObject(out, body);
  return out;
}

}  // namespace diskwarden::bao
