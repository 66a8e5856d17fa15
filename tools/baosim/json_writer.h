// Compact JSON text as the server's encoder writes it: no white space, members in the order
// they are added, "<", ">", "&", U+2028 and U+2029 escaped, invalid UTF-8 replaced by U+FFFD.
//
// The tool has a JSON writer of its own (internal/utils/json_writer.h); this one is kept apart
// on purpose. The simulator is an independent reading of the server: sharing the tool's code
// would let one mistake hide in both, the tool's tests passing against a server that makes it too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace diskwarden::baosim {

class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // The name of the next member; only valid inside an object.
  JsonWriter& Key(std::string_view name);
  JsonWriter& String(std::string_view s);
  JsonWriter& Int(int64_t n);
  JsonWriter& Bool(bool b);
  JsonWriter& Null();
  // A value that is already JSON text.
  JsonWriter& Raw(std::string_view json);
  JsonWriter& StringArray(const std::vector<std::string>& items);

  // The text so far; with_newline adds the encoder's trailing "\n".
  std::string Take(bool with_newline = true);

 private:
  void Separate();

  std::string out_;
  std::vector<bool> first_;  // one entry per open container: nothing written in it yet
  bool after_key_ = false;
};

// `s` as a JSON string literal with quotes, escaped as above.
std::string JsonQuote(std::string_view s);

}  // namespace diskwarden::baosim
