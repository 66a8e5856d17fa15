/*
 * Builds JSON text by appending to one string, with commas placed by state and not by the caller.
 * Each value and each key passes through Separate, which checks whether a key was just written and
 * whether the innermost open container is still empty. Begin and End calls must pair up, as an End
 * call pops the entry its Begin pushed. A key must be followed by exactly one value, and Take
 * hands the text over and resets the writer.
 */
#include "tools/baosim/json_writer.h"

#include "internal/utils/quote.h"

namespace diskwarden::baosim {
namespace {

void AppendUnicodeEscape(std::string& out, unsigned code) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

}  // namespace

std::string JsonQuote(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
        case '>':
        case '&':
          AppendUnicodeEscape(out, c);
          break;
        default:
          if (c < 0x20) {
            AppendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    bool valid = false;
    // `len` is how far the loop moves on, so it must be at least 1 even for invalid input.
    int len = DecodeUtf8(s.substr(i), cp, valid);
    if (!valid) {
      out += "\xEF\xBF\xBD";
    } else if (cp == 0x2028 || cp == 0x2029) {
      AppendUnicodeEscape(out, static_cast<unsigned>(cp));
    } else {
      out.append(s.substr(i, static_cast<size_t>(len)));
    }
    i += static_cast<size_t>(len);
  }
  out += '"';
  return out;
}

void JsonWriter::Separate() {
  // A value after its key needs no comma: in {"a":1,"b":2} the key "a" clears the first flag, 1
  // only clears after_key_, and the key "b" adds the comma.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_ += ',';
  first_.back() = false;
}

JsonWriter& JsonWriter::BeginObject() {
  Separate();
  out_ += '{';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  out_ += '}';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  Separate();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  out_ += ']';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
  Separate();
  out_ += JsonQuote(name);
  out_ += ':';
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view s) {
  Separate();
  out_ += JsonQuote(s);
  return *this;
}

JsonWriter& JsonWriter::Int(int64_t n) {
  Separate();
  out_ += std::to_string(n);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool b) {
  Separate();
  out_ += b ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  Separate();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::Raw(std::string_view json) {
  Separate();
  out_ += json;
  return *this;
}

JsonWriter& JsonWriter::StringArray(const std::vector<std::string>& items) {
  BeginArray();
  for (const auto& item : items) String(item);
  return EndArray();
}

std::string JsonWriter::Take(bool with_newline) {
  std::string out = std::move(out_);
  if (with_newline) out += '\n';
  // A moved-from string has unspecified content, so it is cleared before the writer is used again.
  out_.clear();
  first_.clear();
  after_key_ = false;
  return out;
}

}  // namespace diskwarden::baosim
