/*
 * Turns the first JSON value of a text into a JsonValue tree. RapidJSON parses and calls Builder
 * once per event; Builder keeps the open containers on its own stack, and a container that closes
 * is added to its parent just as a scalar is. The value added when no container is open becomes
 * the root. A handler that returns false stops the parse, which is how the depth limit takes
 * effect.
 */
#include "internal/utils/json_reader.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "internal/utils/wipe.h"

namespace diskwarden {
namespace {

// SAX events into a JsonValue, with an explicit stack of open containers.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  explicit Builder(size_t max_depth) : max_depth_(max_depth) {}

  bool Null() { return Add(JsonValue::Null()); }
  bool Bool(bool b) { return Add(JsonValue::Bool(b)); }
  // Called in place of the typed number events because of kParseNumbersAsStringsFlag: 1.10 stays
  // "1.10", and a long integer loses no digits.
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    return Add(JsonValue::Number(std::string(s, n)));
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    return Add(JsonValue::String(std::string(s, n)));
  }
  bool StartObject() { return Open(JsonValue::Object()); }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    // The name waits here until its value is complete, which may be many events later; a nested
    // object has its own Container and so does not overwrite it.
    open_.back().key.assign(s, n);
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(JsonValue::Array()); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

  bool too_deep() const { return too_deep_; }
  JsonValue TakeRoot() { return std::move(*root_); }

 private:
  struct Container {
    JsonValue value;
    std::string key;  // objects: the name of the member being read
  };

  bool Open(JsonValue v) {
    // Tested before the push: with a max_depth of 2, [[1]] is read and the third bracket of
    // [[[1]]] is refused. With 0, only scalars are read.
    if (open_.size() >= max_depth_) {
      too_deep_ = true;
      return false;
    }
    open_.push_back({std::move(v), {}});
    return true;
  }
  bool Close() {
    // Taken out before the pop destroys the container; after the pop, Add sees the parent on top,
    // or an empty stack for the root.
    JsonValue v = std::move(open_.back().value);
    open_.pop_back();
    return Add(std::move(v));
  }
  bool Add(JsonValue v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Container& top = open_.back();
    if (top.value.kind == JsonValue::Kind::kArray) {
      top.value.array.push_back(std::move(v));
    } else {
      top.value.object.insert_or_assign(top.key, std::move(v));
    }
    return true;
  }

  std::vector<Container> open_;
  std::optional<JsonValue> root_;
  bool too_deep_ = false;
  size_t max_depth_;
};

// Fits a RapidJSON message into the middle of an error line: "Invalid value." becomes "invalid
// value".
std::string LowerFirstNoStop(std::string s) {
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// The reader's own stack holds each string while it is parsed (tokens, key texts): its blocks
// are wiped before they are given back.
class WipingAllocator {
 public:
  static const bool kNeedFree = true;
  void* Malloc(size_t size) { return size != 0 ? std::malloc(size) : nullptr; }
  void* Realloc(void* original, size_t, size_t new_size) {
    return WipingRealloc(original, new_size);
  }
  static void Free(void* p) { WipingFree(p); }
};

}  // namespace

Result<JsonValue> ReadFirstJsonValue(std::string_view text, size_t max_depth) {
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag |
                              rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::MemoryStream stream(text.data(), text.size());
  rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, WipingAllocator> reader;
  Builder builder(max_depth);
  rapidjson::ParseResult ok = reader.Parse<kFlags>(stream, builder);
  if (ok) return builder.TakeRoot();
  // When Builder stops the parse, RapidJSON reports only a general termination error, so the depth
  // flag decides which reason is given.
  std::string reason = builder.too_deep()
                           ? "nesting deeper than " + std::to_string(max_depth) + " levels"
                           : LowerFirstNoStop(rapidjson::GetParseError_En(ok.Code()));
  return Error("invalid JSON at offset " + std::to_string(ok.Offset()) + ": " + reason);
}

}  // namespace diskwarden
