/*
 * Checks policy parsing, glob matching and the choice of the governing rule with tables of literal
 * texts and paths. The parser tests compare whole rule lists or exact error messages, and those
 * messages carry line numbers, so the newlines inside the input texts matter. The last test parses
 * one policy full of overlapping globs, then asks it which rule governs a path and what that rule
 * allows.
 */
#include "tools/baosim/policy.h"

#include <gtest/gtest.h>

namespace diskwarden::baosim {
namespace {

TEST(BaosimPolicyTest, ParsesTheSubset) {
  struct Case {
    const char* label;
    const char* text;
    std::vector<std::pair<std::string, unsigned>> rules;
  };
  const Case cases[] = {
      {"empty", "# nothing granted\n\n", {}},
      {"one block",
       "path \"transit/keys/*\" {\n  capabilities = [\"read\"]\n}\n",
       {{"transit/keys/*", kRead}}},
      {"every capability, a final comma, comments after code",
       "path \"a/+/b\" { # why\n capabilities = [\"create\", \"read\", \"update\", \"delete\","
       " \"list\", \"sudo\", \"deny\",] }",
       {{"a/+/b", kCreate | kRead | kUpdate | kDelete | kList | kSudo | kDeny}}},
      {"several blocks; a repeated path is merged",
       "path \"x\" { capabilities = [\"read\"] }\npath \"y/*\" { capabilities = [] }\n"
       "path \"x\" { capabilities = [\"update\"] }\n",
       {{"x", kRead | kUpdate}, {"y/*", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto p = Policy::Parse(c.text);
    ASSERT_TRUE(p.ok()) << p.error().message();
    std::vector<std::pair<std::string, unsigned>> got;
    for (const auto& r : p->rules()) got.emplace_back(r.path, r.capabilities);
    EXPECT_EQ(got, c.rules);
  }
}

TEST(BaosimPolicyTest, RefusesWhatItCannotRead) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"path \"a\" {\n  capabilities = [\"raed\"]\n}", "line 2: unknown capability \"raed\""},
      {"\n\npaths \"a\" {}", "line 3: want \"path\", found \"paths\""},
      {"path a {}", "line 1: want a quoted path, found \"a\""},
      {"path \"a\" {\n}\n", "line 1: path \"a\" has no capabilities"},
      {"path \"a\" {\n policy = \"read\"\n}", "line 2: want \"capabilities\", found \"policy\""},
      {"path \"a\" { capabilities = [\"read\" \"list\"] }",
       "line 1: want \",\" or \"]\", found \"list\""},
      {"path \"a\" { capabilities = \"read\" }", "line 1: want \"[\", found \"read\""},
      {"path \"a\" {\n capabilities = [\"read\"]\n",
       "line 3: want \"capabilities\", found the "
       "end of the file"},
      {"path \"a/*/b\" { capabilities = [\"read\"] }",
       "line 1: path \"a/*/b\": \"*\" only at the end"},
      {"path \"a/b+\" { capabilities = [\"read\"] }",
       "line 1: path \"a/b+\": \"+\" only as a whole segment"},
      {"path \"\" { capabilities = [\"read\"] }", "line 1: empty path"},
      {"path \"a\nb\" {}", "line 1: unterminated string"},
      {"path \"a\" ; {}", "line 1: unexpected \";\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = Policy::Parse(c.text);
    // A successful parse has no error to read, so the test must stop here rather than go on to the
    // message.
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().message(), c.error);
  }
}

TEST(BaosimPolicyTest, GlobsMatchPaths) {
  struct Case {
    const char* glob;
    const char* path;
    bool match;
  };
  const Case cases[] = {
      {"transit/keys/vol1", "transit/keys/vol1", true},
      {"transit/keys/vol1", "transit/keys/vol10", false},
      {"transit/keys/*", "transit/keys/vol1", true},
      {"transit/keys/*", "transit/keys/vol1/rotate", true},
      {"transit/keys/*", "transit/keys/", true},
      {"transit/keys/*", "transit/keys", false},
      {"transit/k*", "transit/keys/vol1", true},
      {"transit/keys/+/rotate", "transit/keys/vol1/rotate", true},
      {"transit/keys/+/rotate", "transit/keys/a/b/rotate", false},
      {"transit/keys/+/rotate", "transit/keys//rotate", false},
      {"transit/export/encryption-key/+", "transit/export/encryption-key/vol1", true},
      {"transit/export/encryption-key/+", "transit/export/encryption-key/vol1/latest", false},
      {"transit/export/encryption-key/+/+", "transit/export/encryption-key/vol1/2", true},
      {"transit/export/encryption-key/+/+", "transit/export/encryption-key/vol1", false},
      {"+/keys/*", "transit/keys/vol1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.glob) + " ~ " + c.path);
    EXPECT_EQ(GlobMatches(c.glob, c.path), c.match);
  }
}

TEST(BaosimPolicyTest, TheMostSpecificPathGoverns) {
  // The globs overlap on purpose, so that most paths below match several rules and each step of
  // the ranking decides at least one case.
  auto p = Policy::Parse(R"(
path "transit/*" { capabilities = ["list"] }
path "transit/keys/*" { capabilities = ["read"] }
path "transit/keys/+/rotate" { capabilities = ["update"] }
path "transit/keys/+/*" { capabilities = ["delete"] }
path "transit/keys/+" { capabilities = ["sudo"] }
path "transit/keys/secret" { capabilities = ["deny"] }
path "transit/keys/secret*" { capabilities = ["create"] }
path "+/keys/+/config" { capabilities = ["update"] }
path "transit/+/+/config" { capabilities = ["create"] }
)");
  ASSERT_TRUE(p.ok()) << p.error().message();
  struct Case {
    const char* path;
    const char* rule;  // "" = none
  };
  const Case cases[] = {
      {"transit/export/x", "transit/*"},
      {"transit/keys/vol1", "transit/keys/+"},  // not ending in * beats the same prefix
      {"transit/keys/vol1/rotate", "transit/keys/+/rotate"},
      {"transit/keys/vol1/trim", "transit/keys/*"},      // fewer + segments
      {"transit/keys/secret", "transit/keys/secret"},    // exact beats every glob
      {"transit/keys/secret2", "transit/keys/secret*"},  // the longer prefix
      {"transit/keys/vol1/config", "transit/keys/*"},    // its first wildcard comes later
      {"transit/a/b/config", "transit/+/+/config"},
      {"sys/health", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const PolicyRule* rule = p->Governing(c.path);
    // The parser refuses an empty path, so "" cannot be the path of a real rule and stands for
    // nullptr without confusion.
    EXPECT_EQ(rule ? rule->path : "", c.rule);
  }
  EXPECT_FALSE(p->Allows("transit/keys/secret", kRead));  // deny, though keys/* reads
  EXPECT_TRUE(p->Allows("transit/keys/vol1/rotate", kUpdate));
  EXPECT_FALSE(p->Allows("transit/keys/vol1/rotate", kRead));  // the governing rule alone counts
  // No rule matches this path, and that alone refuses it.
  EXPECT_FALSE(p->Allows("sys/health", kRead));
}

}  // namespace
}  // namespace diskwarden::baosim
