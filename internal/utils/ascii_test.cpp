#include "internal/utils/ascii.h"

#include <gtest/gtest.h>

namespace diskwarden {
namespace {

TEST(AsciiTest, Trims) {
  const struct {
    const char* label;
    std::string_view in;
    std::string_view space;   // TrimAsciiSpace
    std::string_view header;  // TrimHeaderLine
  } cases[] = {
      {"nothing to trim", "a b", "a b", "a b"},
      {"blanks", " \ta b\t ", "a b", "a b"},
      {"line end", "a: b\r\n", "a: b", "a: b"},
      {"blank after the line end", "a\r\n ", "a", "a"},
      {"leading line end stays in a header line", "\r\na", "a", "\r\na"},
      {"vertical tab and form feed", "\v\fa\f\v", "a", "\v\fa\f\v"},
      {"only space", " \r\n\t", "", ""},
      {"empty", "", "", ""},
      {"no other bytes", "\xa0x\x85", "\xa0x\x85", "\xa0x\x85"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(TrimAsciiSpace(c.in), c.space);
    EXPECT_EQ(TrimHeaderLine(c.in), c.header);
  }
}

TEST(AsciiTest, Case) {
  EXPECT_EQ(AsciiLower("HTTPS://Host-1.EXAMPLE:8200/Z[@\xc3\x89"),
            "https://host-1.example:8200/z[@\xc3\x89");
  const struct {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Content-Length", "content-length", true},
      {"CHUNKED", "chunked", true},
      {"", "", true},
      {"close", "closed", false},
      {"[", "{", false},  // 0x5b and 0x7b differ by the case bit, but are not letters
      {"\xc3\x89", "\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal);
  }
}

}  // namespace
}  // namespace diskwarden
