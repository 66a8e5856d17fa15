/*
 * Table-driven checks of the quoting functions, with each expected output written out in full. Raw
 * string literals hold the expected escapes as they would be printed, while ordinary literals hold
 * expected bytes that must pass through unchanged. The list cases run the same input through
 * QuoteList and FormatList to show where the two differ.
 */
#include "internal/utils/quote.h"

#include <gtest/gtest.h>

namespace diskwarden {
namespace {

// Inputs with an embedded NUL need an explicit length, or the string would end there. In
// "a\xff\xc3" the last byte is a proper lead byte with nothing after it, so it is escaped as a
// single byte. The overlong pair fails one byte at a time: C0 as a lead byte, then AF as a stray
// continuation.
TEST(QuoteTest, Texts) {
  struct Case {
    const char* label;
    std::string in;
    std::string want;
  } cases[] = {
      {"empty", "", R"("")"},
      {"plain", "data0", R"("data0")"},
      {"blank", "a b", R"("a b")"},
      {"double quote", "a\"b", R"("a\"b")"},
      {"single quote", "it's", R"("it's")"},
      {"backslash", "a\\b", R"("a\\b")"},
      {"tab", "a\tb", R"("a\tb")"},
      {"newline and cr", "a\nb\r", R"("a\nb\r")"},
      {"other controls", std::string("\x01\x1b\x7f\a\b\f\v", 7), R"("\x01\x1b\x7f\a\b\f\v")"},
      {"nul", std::string("a\0b", 3), R"("a\x00b")"},
      {"invalid utf-8", "a\xff\xc3", R"("a\xff\xc3")"},
      {"overlong", "\xc0\xaf", R"("\xc0\xaf")"},
      {"non-ascii letters", "gr\xc3\xbc\xc3\x9f \xe6\x97\xa5",
       "\"gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\""},
      {"back quote", "a`b", R"("a`b")"},
      {"no-break space",
       "a\xc2\xa0"
       "b",
       R"("a\u00a0b")"},
      {"line separator", "\xe2\x80\xa8", R"("\u2028")"},
      {"zero width space", "\xe2\x80\x8b", R"("\u200b")"},
      {"private use plane", "\xf3\xb0\x80\x80", R"("\U000f0000")"},
      {"emoji", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"replacement char itself", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

TEST(QuoteTest, Chars) {
  struct Case {
    char32_t in;
    std::string want;
  } cases[] = {
      {U'n', "'n'"},      {U'\'', R"('\'')"},   {U'"', "'\"'"},        {U'\\', R"('\\')"},
      {U'\t', R"('\t')"}, {U'\n', R"('\n')"},   {0x01, R"('\x01')"},   {U' ', "' '"},
      {U'`', "'`'"},      {0xE9, "'\xc3\xa9'"}, {0xA0, R"('\u00a0')"},
  };
  for (const Case& c : cases) {
    // As a number the character can be read in the trace even when it is a control character.
    SCOPED_TRACE(static_cast<unsigned>(c.in));
    EXPECT_EQ(QuoteChar(c.in), c.want);
  }
}

// A list with one empty item shows as "[``]" when quoted but as "[]" when plain, the same as an
// empty list.
TEST(QuoteTest, Lists) {
  struct Case {
    const char* label;
    std::vector<std::string> in;
    std::string quoted;  // %#q
    std::string plain;   // %v
  } cases[] = {
      {"none", {}, "[]", "[]"},
      {"one", {"nosuch"}, "[`nosuch`]", "[nosuch]"},
      {"two", {"a", "b c"}, "[`a` `b c`]", "[a b c]"},
      {"blank item", {""}, "[``]", "[]"},
      {"tab stays in back quotes", {"a\tb"}, "[`a\tb`]", "[a\tb]"},
      {"back quote inside", {"a`b"}, R"(["a`b"])", "[a`b]"},
      {"newline inside", {"a\nb"}, R"(["a\nb"])", "[a\nb]"},
      {"quote and backslash", {"\"\\"}, "[`\"\\`]", "[\"\\]"},
      {"invalid utf-8", {"\xff"}, R"(["\xff"])", "[\xff]"},
      {"non-ascii letters", {"\xc3\xa9t\xc3\xa9"}, "[`\xc3\xa9t\xc3\xa9`]", "[\xc3\xa9t\xc3\xa9]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(QuoteList(c.in), c.quoted);
    EXPECT_EQ(FormatList(c.in), c.plain);
  }
}

// U+3000 and U+FEFF are refused by the table of ranges; U+0085 and U+0378 are in none of its
// ranges and are refused by the C library's classification.
TEST(QuoteTest, Printable) {
  EXPECT_TRUE(IsPrintable(U' '));
  EXPECT_TRUE(IsPrintable(0xE9));    // letter
  EXPECT_TRUE(IsPrintable(0x0301));  // combining mark
  EXPECT_TRUE(IsPrintable(0x20AC));  // currency symbol
  EXPECT_FALSE(IsPrintable(U'\t'));
  EXPECT_FALSE(IsPrintable(0x85));    // control
  EXPECT_FALSE(IsPrintable(0x3000));  // ideographic space
  EXPECT_FALSE(IsPrintable(0xFEFF));  // format
  EXPECT_FALSE(IsPrintable(0x0378));  // unassigned
}

}  // namespace
}  // namespace diskwarden
