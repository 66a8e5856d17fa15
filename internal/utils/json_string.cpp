/*
 * Appends a text as a quoted JSON string, decoding one UTF-8 character at a time and choosing
 * between a fixed escape, a hex escape and the raw bytes. Validity is tested first, so the decoded
 * character is used only when the bytes were valid.
 */
#include "internal/utils/json_string.h"

#include "internal/utils/quote.h"

namespace diskwarden {
namespace {

// The escape for one character, or nullptr when it is written as it stands.
const char* ShortEscape(char32_t c) {
  switch (c) {
    case U'"':
      return "\\\"";
    case U'\\':
      return "\\\\";
    case U'\b':
      return "\\b";
    case U'\f':
      return "\\f";
    case U'\n':
      return "\\n";
    case U'\r':
      return "\\r";
    case U'\t':
      return "\\t";
    case 0x2028:
      return "\\u2028";
    case 0x2029:
      return "\\u2029";
    default:
      return nullptr;
  }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  while (!s.empty()) {
    char32_t c;
    bool valid;
    const int n = DecodeUtf8(s, c, valid);
    const std::string_view raw = s.substr(0, n);
    s.remove_prefix(n);
    if (!valid) {
      out += "\\ufffd";
    } else if (const char* esc = ShortEscape(c)) {
      out += esc;
    } else if (c < 0x20 || c == U'<' || c == U'>' || c == U'&') {
      out += {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
    } else {
      out += raw;
    }
  }
  out += '"';
}

}  // namespace diskwarden
