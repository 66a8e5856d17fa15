/*
 * Turns a request body into an object of parameters and reads single members out of it with
 * lenient conversions. ParseBodyObject runs first; the Get functions then look a member up in its
 * result and choose by the kind of the value. They keep three outcomes apart: an absent member
 * gives an empty optional, null gives the zero value of the type, and a value that does not fit
 * gives an error made by ConversionError.
 */
#include "tools/baosim/json_body.h"

#include "internal/utils/json_reader.h"
#include "tools/baosim/go_duration.h"
#include "tools/baosim/json_writer.h"

namespace diskwarden::baosim {
namespace {

// Deep enough for any real request, shallow enough that freeing the tree cannot exhaust a stack.
constexpr size_t kMaxDepth = 512;

bool AllSpace(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

Error ConversionError(std::string_view name, const JsonValue& v) {
  // A string is shown bare and anything else as JSON, so the array [1,2] for `ttl` reads: error
  // converting input [1,2] for field "ttl".
  std::string shown = v.kind == JsonValue::Kind::kString ? v.text : JsonText(v);
  return Error("error converting input " + shown + " for field \"" + std::string(name) + "\"");
}

// The pointer reaches into `params` and must not outlive it.
const JsonValue* Find(const JsonObject& params, std::string_view name) {
  auto it = params.find(std::string(name));
  return it == params.end() ? nullptr : &it->second;
}

// Recurses once per nesting level, so stack use grows with the depth of `v`.
void WriteValue(JsonWriter& w, const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::kNull:
      w.Null();
      break;
    case JsonValue::Kind::kBool:
      w.Bool(v.boolean);
      break;
    case JsonValue::Kind::kNumber:
      // The number's text goes out untouched, so 1.50 stays 1.50 and a long number loses no
      // digits.
      w.Raw(v.text);
      break;
    case JsonValue::Kind::kString:
      w.String(v.text);
      break;
    case JsonValue::Kind::kArray:
      w.BeginArray();
      for (const auto& item : v.array) WriteValue(w, item);
      w.EndArray();
      break;
    case JsonValue::Kind::kObject:
      w.BeginObject();
      for (const auto& [name, item] : v.object) {
        w.Key(name);
        WriteValue(w, item);
      }
      w.EndObject();
      break;
  }
}

}  // namespace

std::optional<int64_t> ParseDecimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = s[0] == '-';
  if (neg || s[0] == '+') s.remove_prefix(1);
  // Eighteen digits reach at most 999999999999999999, below the int64_t limit of about 9.22e18, so
  // the loop cannot overflow. Leading zeros count towards the 18, and a lone sign is refused here.
  if (s.empty() || s.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return neg ? -v : v;
}

Result<JsonObject> ParseBodyObject(std::string_view body) {
  if (AllSpace(body)) return JsonObject{};
  Result<JsonValue> parsed = ReadFirstJsonValue(body, kMaxDepth);
  if (!parsed) return Error("error parsing JSON");
  JsonValue& root = *parsed;
  if (root.is_null()) return JsonObject{};
  if (!root.is_object()) return Error("error parsing JSON");
  return std::move(root.object);
}

Result<std::optional<bool>> GetBoolField(const JsonObject& params, std::string_view name) {
  const JsonValue* v = Find(params, name);
  if (v == nullptr) return std::optional<bool>();
  switch (v->kind) {
    case JsonValue::Kind::kNull:
      return std::optional<bool>(false);
    case JsonValue::Kind::kBool:
      return std::optional<bool>(v->boolean);
    case JsonValue::Kind::kNumber: {
      // 2 gives true and 0 gives false, but 1.5 and 1e3 are refused because ParseDecimal takes no
      // point or exponent.
      auto n = ParseDecimal(v->text);
      if (!n) return ConversionError(name, *v);
      return std::optional<bool>(*n != 0);
    }
    case JsonValue::Kind::kString: {
      const std::string& s = v->text;
      // An empty string is false here, while GetIntField refuses it.
      if (s.empty()) return std::optional<bool>(false);
      if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") {
        return std::optional<bool>(true);
      }
      if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
        return std::optional<bool>(false);
      }
      return ConversionError(name, *v);
    }
    default:
      return ConversionError(name, *v);
  }
}

Result<std::optional<std::string>> GetStringField(const JsonObject& params, std::string_view name) {
  const JsonValue* v = Find(params, name);
  if (v == nullptr) return std::optional<std::string>();
  switch (v->kind) {
    case JsonValue::Kind::kNull:
      return std::optional<std::string>("");
    case JsonValue::Kind::kBool:
      // True becomes "1", not "true".
      return std::optional<std::string>(v->boolean ? "1" : "0");
    case JsonValue::Kind::kNumber:
    case JsonValue::Kind::kString:
      return std::optional<std::string>(v->text);
    default:
      return ConversionError(name, *v);
  }
}

Result<std::optional<int64_t>> GetIntField(const JsonObject& params, std::string_view name) {
  const JsonValue* v = Find(params, name);
  if (v == nullptr) return std::optional<int64_t>();
  switch (v->kind) {
    case JsonValue::Kind::kNull:
      return std::optional<int64_t>(0);
    case JsonValue::Kind::kBool:
      return std::optional<int64_t>(v->boolean ? 1 : 0);
    case JsonValue::Kind::kNumber:
    case JsonValue::Kind::kString: {
      auto n = ParseDecimal(v->text);
      if (!n) return ConversionError(name, *v);
      return std::optional<int64_t>(*n);
    }
    default:
      return ConversionError(name, *v);
  }
}

Result<std::optional<int64_t>> GetDurationField(const JsonObject& params, std::string_view name) {
  const JsonValue* v = Find(params, name);
  if (v == nullptr) return std::optional<int64_t>();
  // Only strings are read as durations; a number, bool or null goes to GetIntField, so 90 gives 90
  // seconds and null gives 0.
  if (v->kind == JsonValue::Kind::kString) {
    auto secs = ParseDurationSeconds(v->text);
    if (!secs) return ConversionError(name, *v);
    return std::optional<int64_t>(*secs);
  }
  return GetIntField(params, name);
}

std::string JsonText(const JsonValue& v) {
  JsonWriter w;
  WriteValue(w, v);
  // No trailing newline, because ConversionError places this text in the middle of a message.
  return w.Take(false);
}

}  // namespace diskwarden::baosim
