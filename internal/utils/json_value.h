// A JSON value held as read: numbers keep their literal text, strings keep their bytes,
// object members are kept in byte order of their names (a repeated name keeps the last value).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace diskwarden {

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;  // kNumber: the literal as written; kString: the decoded bytes
  std::vector<JsonValue> array;
  std::map<std::string, JsonValue> object;

  static JsonValue Null() { return {}; }
  static JsonValue Bool(bool b) {
    JsonValue v;
    v.kind = Kind::kBool;
    v.boolean = b;
    return v;
  }
  static JsonValue Number(std::string literal) {
    JsonValue v;
    v.kind = Kind::kNumber;
    v.text = std::move(literal);
    return v;
  }
  static JsonValue String(std::string s) {
    JsonValue v;
    v.kind = Kind::kString;
    v.text = std::move(s);
    return v;
  }
  static JsonValue Array() {
    JsonValue v;
    v.kind = Kind::kArray;
    return v;
  }
  static JsonValue Object() {
    JsonValue v;
    v.kind = Kind::kObject;
    return v;
  }

  bool is_null() const { return kind == Kind::kNull; }
  bool is_object() const { return kind == Kind::kObject; }
  bool is_string() const { return kind == Kind::kString; }

  friend bool operator==(const JsonValue&, const JsonValue&) = default;
};

// A JSON object: member name to value, in byte order.
using JsonObject = std::map<std::string, JsonValue>;

}  // namespace diskwarden
