/*
 * Checks the token text against exact strings, and the parser against texts that each miss being a
 * token in one way. No volume is needed, since both directions work on plain strings.
 */
#include "luks/token.h"

#include <gtest/gtest.h>

namespace diskwarden::luks {
namespace {

TEST(TokenTest, WrittenAndReadBack) {
  const KeyToken token{"data0", 12, 3};
  EXPECT_EQ(TokenJson(token),
            R"({"type":"diskwarden","keyslots":["3"],"key_name":"data0","key_version":12})");
  EXPECT_EQ(ParseToken(TokenJson(token)), token);
  // The unassigned token covers the -1 slot: written as an empty array, it must come back as -1
  // and not as slot 0.
  const KeyToken unassigned{"x.y-z", 1, -1};
  EXPECT_EQ(TokenJson(unassigned),
            R"({"type":"diskwarden","keyslots":[],"key_name":"x.y-z","key_version":1})");
  EXPECT_EQ(ParseToken(TokenJson(unassigned)), unassigned);
  EXPECT_EQ(DescribeToken(token), "key data0 version 12 in key slot 3");
  EXPECT_EQ(DescribeToken(unassigned), "key x.y-z version 1 in no key slot");
}

// Each case has a single defect, so a failure points at one check. The negative version is a valid
// JSON number: it passes the kind check and is refused only when parsed as unsigned.
TEST(TokenTest, OthersAreNotOurs) {
  const struct {
    const char* label;
    const char* json;
  } cases[] = {
      {"another type",
       R"({"type":"systemd-tpm2","keyslots":["1"],"key_name":"a","key_version":1})"},
      {"no name", R"({"type":"diskwarden","keyslots":["1"],"key_version":1})"},
      {"version as text",
       R"({"type":"diskwarden","keyslots":[],"key_name":"a","key_version":"1"})"},
      {"negative version",
       R"({"type":"diskwarden","keyslots":[],"key_name":"a","key_version":-1})"},
      {"two slots", R"({"type":"diskwarden","keyslots":["1","2"],"key_name":"a","key_version":1})"},
      {"slot not a number",
       R"({"type":"diskwarden","keyslots":["x"],"key_name":"a","key_version":1})"},
      {"not JSON", "{"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ParseToken(c.json), std::nullopt);
  }
}

}  // namespace
}  // namespace diskwarden::luks
