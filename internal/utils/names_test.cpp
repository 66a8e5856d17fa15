/*
 * Runs each name rule over a table of labelled names, with SCOPED_TRACE putting the label into a
 * failure message. The tables differ where the rules do: ".root" is a volume name but not a key
 * name.
 */
#include "internal/utils/names.h"

#include <gtest/gtest.h>

#include <string>

namespace diskwarden {
namespace {

// The NUL row gives its length, 3, explicitly; built from the bare literal, the string would end
// at "a" and be accepted.
TEST(NamesTest, ServerKeyName) {
  struct Case {
    const char* label;
    std::string name;
    bool want;
  } cases[] = {
      {"letters and digits", "root0", true},
      {"one character", "a", true},
      {"underscore at both ends", "_root_", true},
      {"dot and dash inside", "vol-1.key_a", true},
      {"empty", "", false},
      {"leading dot", ".root", false},
      {"trailing dot", "root.", false},
      {"leading dash", "-root", false},
      {"trailing dash", "root-", false},
      {"slash", "a/b", false},
      {"colon", "a:b", false},
      {"blank", "a b", false},
      {"non-ascii", "r\xc3\xbc", false},
      {"nul", std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(IsServerKeyName(c.name), c.want);
  }
}

// Only the exact names "." and ".." are refused for their dots, so "..." passes. The length limit
// is tried on both sides, at 251 and 252 bytes.
TEST(NamesTest, VolumeName) {
  struct Case {
    const char* label;
    std::string name;
    bool want;
  } cases[] = {
      {"plain", "root", true},
      {"every allowed mark", "a._:+@-b", true},
      {"leading dot", ".root", true},
      {"three dots", "...", true},
      {"longest", std::string(kMaxVolumeName, 'a'), true},
      {"one byte too long", std::string(kMaxVolumeName + 1, 'a'), false},
      {"empty", "", false},
      {"dot", ".", false},
      {"dot dot", "..", false},
      {"leading dash", "-root", false},
      {"slash", "a/b", false},
      {"blank", "a b", false},
      {"non-ascii", "r\xc3\xbc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(IsVolumeName(c.name), c.want);
  }
}

}  // namespace
}  // namespace diskwarden
