/*
 * Runs FindTooDeepKey over a table of TOML texts with a limit of three key parts and compares the
 * place it returns. The expected place is the dot before the first part beyond the limit, not the
 * part itself; texts within the limit must give no value.
 */
#include "internal/config/key_depth.h"

#include <gtest/gtest.h>

#include <string>

namespace diskwarden::config {
namespace {

TEST(KeyDepthTest, CountsKeyPartsOutsideStringsAndComments) {
  struct Case {
    const char* label;
    std::string text;
    std::optional<TextPosition> want;  // with a limit of 3 parts
  };
  // In `a = { b = { c.d = 1 } }` the parts a, b and c use up the limit, so the dot before d, at
  // column 14, is reported. Below `[a.b]`, `c` makes three parts and passes, but `c.d` makes four.
  // In the last case the two-byte é counts as one column, which puts the dot at 6 rather than 7.
  const Case cases[] = {
      {"three parts", "a.b.c = 1\n", std::nullopt},
      {"four parts", "a . b.c.d = 1\n", TextPosition{1, 8}},
      {"header adds to keys below it", "[a.b]\nc = 1\nc.d = 1\n", TextPosition{2 + 1, 2}},
      {"a new header starts again", "[a.b]\n[c]\nd.e = 1\n", std::nullopt},
      {"array of tables header", "[[a.b.c.d]]\n", TextPosition{1, 8}},
      {"quoted dots", "\"a.b.c.d\".'e.f.g' = 1\n[\"x.y.z.w\"]\n", std::nullopt},
      {"dots in values", "a = 1.5\nb = 1979-05-27T00:00:00.25\nc = [1.5, 'x.y.z.w']\n",
       std::nullopt},
      {"dots in comments", "# a.b.c.d.e\na = 1 # b.c.d.e.f\n", std::nullopt},
      {"key lines inside a multi-line string", "a = \"\"\"\nb.c.d.e = 1\n\"\"\"\n", std::nullopt},
      {"key lines inside a multi-line literal", "a = '''\nb.c.d.e = 1\n'''\n", std::nullopt},
      {"escaped quote keeps the string open", "a = \"x\\\"b.c.d.e = 1\"\nf.g.h.i = 1\n",
       TextPosition{2, 6}},
      {"extra quotes closing a multi-line string", "a = \"\"\"x\"\"\"\"\"\nb.c.d.e = 1\n",
       TextPosition{2, 6}},
      {"inline tables add up", "a = { b = { c.d = 1 } }\n", TextPosition{1, 14}},
      {"inline table inside an array", "a = [ {}, { b.c.d = 1 } ]\n", TextPosition{1, 16}},
      {"sibling after an inline table", "a = { b = { c = 1 }, d.e = 2 }\n", std::nullopt},
      {"inline table over lines", "a = {\n  # x.y.z.w\n  b = 1,\n  c.d.e = 2,\n}\n",
       TextPosition{4, 6}},
      {"column counts characters", "'\xC3\xA9' = 1\n\xC3\xA9.b.c.d = 1\n", TextPosition{2, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<TextPosition> got = FindTooDeepKey(c.text, 3);
    // Must be fatal: the lines below dereference both optionals.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->line, c.want->line);
    EXPECT_EQ(got->column, c.want->column);
  }
}

}  // namespace
}  // namespace diskwarden::config
