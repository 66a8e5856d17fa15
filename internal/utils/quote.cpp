/*
 * Makes arbitrary bytes readable inside a message. Quote and CanBackquote walk their text by the
 * length DecodeUtf8 returns, so an invalid byte costs one step and decoding resumes right after
 * it. In Quote a valid character goes to AppendEscaped, which asks IsPrintable whether to copy or
 * escape it. QuoteList chooses between back quotes and Quote for each item, and both list
 * functions leave brackets and blanks to Join.
 */
#include "internal/utils/quote.h"

#include <locale.h>
#include <wctype.h>

#include <cstdio>

namespace diskwarden {
namespace {

// Both ends belong to the range, so a single character has lo equal to hi.
struct Range {
  char32_t lo, hi;
};

// Characters the C library calls graphic that are not printable here: spaces other than the
// blank, format characters and private use.
constexpr Range kNotPrintable[] = {
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},    {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},    {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x1680, 0x1680},   {0x180E, 0x180E},    {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x2064},   {0x2066, 0x206F},    {0x3000, 0x3000},   {0xD800, 0xF8FF},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},    {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

// Gives IsPrintable a fixed character table, so its answers do not follow the locale the process
// has set.
locale_t Utf8Locale() {
  // Made once and never freed: a read-only table shared by every caller.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

void AppendHex(std::string& out, const char* prefix, unsigned v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, v);
  out += buf;
}

void AppendEscaped(std::string& out, char32_t c, char quote) {
  // Must come before the printable test, which would copy both characters bare. Just the quote in
  // use is escaped, so '"' stays as it is between single quotes.
  if (c == static_cast<char32_t>(quote) || c == U'\\') {
    out += '\\';
    out += static_cast<char>(c);
    return;
  }
  if (IsPrintable(c)) {
    char buf[4];
    int n = 0;
    // Encodes back to UTF-8, six bits per continuation byte: U+00E9 gives 0xC0|3 and 0x80|0x29,
    // the bytes C3 A9.
    if (c < 0x80) {
      buf[n++] = static_cast<char>(c);
    } else if (c < 0x800) {
      buf[n++] = static_cast<char>(0xC0 | (c >> 6));
      buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      buf[n++] = static_cast<char>(0xE0 | (c >> 12));
      buf[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      buf[n++] = static_cast<char>(0xF0 | (c >> 18));
      buf[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      buf[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    out.append(buf, n);
    return;
  }
  switch (c) {
    case U'\a':
      out += "\\a";
      return;
    case U'\b':
      out += "\\b";
      return;
    case U'\f':
      out += "\\f";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (c < 0x20 || c == 0x7F) return AppendHex(out, "\\x", c, 2);
  if (c < 0x10000) return AppendHex(out, "\\u", c, 4);
  AppendHex(out, "\\U", c, 8);
}

// Back quotes leave no way to escape, so one unsuitable character rules them out for the whole
// text. An empty text passes.
bool CanBackquote(std::string_view s) {
  while (!s.empty()) {
    char32_t c;
    bool valid;
    int n = DecodeUtf8(s, c, valid);
    if (!valid) return false;
    if ((c < 0x20 && c != U'\t') || c == U'`' || c == 0x7F) return false;
    s.remove_prefix(n);
  }
  return true;
}

std::string Join(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  out += ']';
  return out;
}

}  // namespace

int DecodeUtf8(std::string_view s, char32_t& out, bool& valid) {
  // The failure results are set first, so each early return below reports U+FFFD. Empty input
  // returns 0, which would not advance a loop; callers test for it beforehand.
  valid = false;
  out = 0xFFFD;
  if (s.empty()) return 0;
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    out = b0;
    valid = true;
    return 1;
  }
  int len;
  char32_t c;
  char32_t min;
  // C0 and C1 could only begin overlong forms, and F5 and above would exceed U+10FFFF, so none of
  // them is accepted as a lead byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    c = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    c = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    c = b0 & 0x07;
    min = 0x10000;
  } else {
    return 1;
  }
  if (s.size() < static_cast<size_t>(len)) return 1;
  for (int i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 1;
    c = (c << 6) | (b & 0x3F);
  }
  // `min` rejects overlong forms: E0 80 AF decodes to 0x2F, below the 0x800 that three bytes
  // require.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 1;
  out = c;
  valid = true;
  return len;
}

bool IsPrintable(char32_t c) {
  if (c == U' ') return true;
  if (c < 0x20 || c == 0x7F || c > 0x10FFFF) return false;
  if (c < 0x7F) return true;
  for (const Range& r : kNotPrintable) {
    if (c >= r.lo && c <= r.hi) return false;
  }
  return iswgraph_l(static_cast<wint_t>(c), Utf8Locale()) != 0;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    char32_t c;
    bool valid;
    int n = DecodeUtf8(text, c, valid);
    if (!valid) {
      // Takes the raw byte from the text, since `c` is U+FFFD by now. A genuine U+FFFD in the
      // input arrives as valid and is copied.
      AppendHex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
    } else {
      AppendEscaped(out, c, '"');
    }
    text.remove_prefix(n);
  }
  out += '"';
  return out;
}

std::string QuoteChar(char32_t c) {
  std::string out = "'";
  // Surrogates and values past the last code point are shown as U+FFFD instead of as a numeric
  // escape.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  AppendEscaped(out, c, '\'');
  out += '\'';
  return out;
}

std::string QuoteList(const std::vector<std::string>& items) {
  std::vector<std::string> quoted;
  quoted.reserve(items.size());
  for (const std::string& item : items) {
    quoted.push_back(CanBackquote(item) ? "`" + item + "`" : Quote(item));
  }
  return Join(quoted);
}

std::string FormatList(const std::vector<std::string>& items) { return Join(items); }

}  // namespace diskwarden
