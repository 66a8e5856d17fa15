/*
 * Writes a held JSON value by appending to one string. The WriteJson overloads start at depth 0;
 * Value writes scalars itself and passes containers to Array or Object, which call Value again one
 * level deeper. The recursion follows the nesting, so stack use grows with the depth of the value.
 */
#include "internal/utils/json_writer.h"

#include "internal/utils/json_string.h"

namespace diskwarden {
namespace {

class Writer {
 public:
  Writer(std::string& out, JsonLayout layout)
      : out_(out), indented_(layout == JsonLayout::kIndented) {}

  void Value(const JsonValue& v, int depth) {
    switch (v.kind) {
      case JsonValue::Kind::kNull:
        out_ += "null";
        return;
      case JsonValue::Kind::kBool:
        out_ += v.boolean ? "true" : "false";
        return;
      case JsonValue::Kind::kNumber:
        // Copied without quotes or a check, so whoever builds a number must supply a literal that
        // is valid JSON.
        out_ += v.text;
        return;
      case JsonValue::Kind::kString:
        AppendJsonString(out_, v.text);
        return;
      case JsonValue::Kind::kArray:
        Array(v.array, depth);
        return;
      case JsonValue::Kind::kObject:
        Object(v.object, depth);
        return;
    }
  }

  // A JsonObject or JsonMembers: name and value pairs, written in the container's order.
  template <typename Members>
  void Object(const Members& members, int depth) {
    Open('{', members.empty());
    size_t i = 0;
    // Names are not compared here: a map cannot repeat one, but a name given twice in JsonMembers
    // is written twice.
    for (const auto& [name, value] : members) {
      Item(i++, depth);
      AppendJsonString(out_, name);
      out_ += indented_ ? ": " : ":";
      Value(value, depth + 1);
    }
    Close('}', members.empty(), depth);
  }

  void Array(const std::vector<JsonValue>& items, int depth) {
    Open('[', items.empty());
    for (size_t i = 0; i < items.size(); ++i) {
      Item(i, depth);
      Value(items[i], depth + 1);
    }
    Close(']', items.empty(), depth);
  }

 private:
  void Open(char bracket, bool empty) {
    out_ += bracket;
    if (indented_ && !empty) out_ += '\n';
  }

  // Before the item at `index` of a container at `depth`: the separator and the indentation.
  void Item(size_t index, int depth) {
    if (index > 0) out_ += indented_ ? ",\n" : ",";
    // Items stand one blank deeper than their container's closing bracket: at depth 0, [1] is
    // written as the lines "[", " 1" and "]".
    if (indented_) out_.append(depth + 1, ' ');
  }

  void Close(char bracket, bool empty, int depth) {
    if (indented_ && !empty) {
      out_ += '\n';
      out_.append(depth, ' ');
    }
    out_ += bracket;
  }

  // The caller's string, not a copy: it must outlive the Writer, and text already in it is kept.
  std::string& out_;
  bool indented_;
};

}  // namespace

std::string WriteJson(const JsonValue& value, JsonLayout layout) {
  std::string out;
  Writer(out, layout).Value(value, 0);
  return out;
}

std::string WriteJson(const JsonObject& object, JsonLayout layout) {
  std::string out;
  Writer(out, layout).Object(object, 0);
  return out;
}

std::string WriteJson(const JsonMembers& members, JsonLayout layout) {
  std::string out;
  Writer(out, layout).Object(members, 0);
  return out;
}

}  // namespace diskwarden
