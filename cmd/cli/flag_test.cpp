/*
 * Pins how FlagSet turns command-line words into flag values and positional words, and the exact
 * text of its errors and its flag listing. Each parse case builds a new FlagSet through
 * DefineFlags, calls Parse once and reads the results back through Value, so no case sees a value
 * left by another. The later tests define their own flags to cover the given mark, required flags
 * and the aligned lines of FlagLines. Messages are compared whole, so a mere change of wording
 * fails here.
 */
#include "cmd/cli/flag.h"

#include <gtest/gtest.h>

#include "cmd/cli/help_text.h"

namespace diskwarden::cli {
namespace {

// --name/-n text, --verbose/-v and --help/-h on/off, --é/-é text.
void DefineFlags(FlagSet& flags) {
  flags.DefineText("name", "n", "", "The dmcrypt key name");
  flags.DefineOnOff("verbose", "v", false, "more output");
  flags.DefineOnOff("help", "h", false, "help for x");
  // Two bytes in UTF-8 but one character: short names must be matched by character, not by byte.
  flags.DefineText("accent", "é", "", "a short name of two bytes");
}

TEST(FlagSetTest, Parse) {
  struct Case {
    const char* label;
    std::vector<std::string> words;
    std::vector<std::string> positional;
    std::string name;
    // On/off values are compared as text, because Value gives "true" or "false" for them.
    std::string verbose;
    std::string accent;
  };
  // In -vhnx, v and h are switched on and n takes the rest of the group, x, as its value. In the
  // last case -éx likewise sets x, and the later -é y replaces it, so the last use of a flag wins.
  const std::vector<Case> cases = {
      {"group of on/off flags then a value", {"-vhnx"}, {}, "x", "true", ""},
      {"on/off group ends with -n taking the next word", {"-vn", "x", "y"}, {"y"}, "x", "true", ""},
      {"--verbose=F", {"--verbose=F", "a"}, {"a"}, "", "false", ""},
      {"on/off flag leaves the next word positional",
       {"--verbose", "false"},
       {"false"},
       "",
       "true",
       ""},
      {"-n takes a dash word", {"-n", "-v"}, {}, "-v", "false", ""},
      {"-n=a=b keeps everything after the first =", {"-n=a=b"}, {}, "a=b", "false", ""},
      {"--name=a=b", {"--name=a=b"}, {}, "a=b", "false", ""},
      {"-- keeps flags positional", {"a", "--", "-v", "--"}, {"a", "-v", "--"}, "", "false", ""},
      {"empty word and dash are positional", {"", "-", "-v"}, {"", "-"}, "", "true", ""},
      {"-test.v group passed over", {"-test.v", "-test.run=X"}, {}, "", "false", ""},
      {"two-byte short name", {"-éx", "-é", "y"}, {}, "", "false", "y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FlagSet flags;
    DefineFlags(flags);
    Result<std::vector<std::string>> got = flags.Parse(c.words);
    // Ends the test on a failed parse, before *got is read below.
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.positional);
    EXPECT_EQ(*flags.Value("name"), c.name);
    EXPECT_EQ(*flags.Value("verbose"), c.verbose);
    EXPECT_EQ(*flags.Value("accent"), c.accent);
  }
}

TEST(FlagSetTest, ParseErrors) {
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  // The case with --nope=1 and --name holds two errors and expects the first, so parsing must stop
  // at the first bad word. The lone byte \xc3 starts a character that never ends: the message
  // shows it escaped inside the quotes but raw in the repeated word.
  const std::vector<Case> cases = {
      {{"--name"}, "flag needs an argument: --name"},
      {{"-vn"}, "flag needs an argument: 'n' in -vn"},
      {{"-vx"}, "unknown shorthand flag: 'x' in -vx"},
      {{"-\xc3"}, "unknown shorthand flag: '\\xc3' in -\xc3"},
      {{"-ü"}, "unknown shorthand flag: 'ü' in -ü"},
      {{"--nope=1", "--name"}, "unknown flag: --nope"},
      {{"---"}, "bad flag syntax: ---"},
      {{"--verbose=yes"},
       "invalid argument \"yes\" for \"-v, --verbose\" flag: expected true or false"},
      {{"-v=2"}, "invalid argument \"2\" for \"-v, --verbose\" flag: expected true or false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    FlagSet flags;
    DefineFlags(flags);
    Result<std::vector<std::string>> got = flags.Parse(c.words);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.error);
  }
}

TEST(FlagSetTest, OnOffSpellings) {
  for (const char* text : {"1", "t", "T", "TRUE", "true", "True"}) {
    // Starts at the opposite of the expected value, so a ParseOnOff that returns true without
    // setting it is caught.
    bool on = false;
    EXPECT_TRUE(ParseOnOff(text, on) && on) << text;
  }
  for (const char* text : {"0", "f", "F", "FALSE", "false", "False"}) {
    bool on = true;
    EXPECT_TRUE(ParseOnOff(text, on) && !on) << text;
  }
  // Only the exact spellings above count: mixed case such as tRUE and a leading blank are refused.
  for (const char* text : {"", "yes", "tRUE", "on", " true"}) {
    bool on = false;
    EXPECT_FALSE(ParseOnOff(text, on)) << text;
  }
}

TEST(FlagSetTest, GivenMarkAndRequired) {
  FlagSet flags;
  flags.DefineText("name", "n", "", "");
  flags.DefineText("b", "", "", "");
  flags.DefineText("a", "", "", "");
  EXPECT_EQ(flags.MarkRequired("nope").error().message(), "no such flag -nope");
  // Marked in the order name, b, a, while the message below lists them sorted.
  ASSERT_TRUE(flags.MarkRequired("name").ok());
  ASSERT_TRUE(flags.MarkRequired("b").ok());
  ASSERT_TRUE(flags.MarkRequired("a").ok());
  EXPECT_EQ(flags.CheckRequired().error().message(),
            "required flag(s) \"a\", \"b\", \"name\" not set");

  // --name= gives an empty value and --b takes the empty next word. Both count as given, so only a
  // is still missing: the check looks at whether a flag was given, not at whether its value is
  // empty.
  ASSERT_TRUE(flags.Parse({"--name=", "--b", ""}).ok());
  EXPECT_EQ(flags.CheckRequired().error().message(), "required flag(s) \"a\" not set");
  EXPECT_TRUE(flags.Lookup("name")->given);
  EXPECT_EQ(flags.Value("nope").error().message(), "no such flag -nope");
  // The flag exists but holds text; asking for it as on/off is reported as if there were no such
  // flag.
  EXPECT_EQ(flags.OnOffValue("name").error().message(), "no such flag -name");
}

TEST(FlagSetTest, FlagLines) {
  FlagSet flags;
  flags.DefineText("name", "n", "", "The dmcrypt key name");
  flags.DefineOnOff("no-descriptions", "", false, "disable completion descriptions");
  flags.DefineOnOff("help", "h", false, "help for bash");
  flags.DefineText("out", "", "-", "where to write");
  flags.DefineOnOff("color", "", true, "colour the output");
  flags.DefineOnOff("secret", "", false, "not shown").hidden = true;
  // The longest column, that of --no-descriptions, has 23 bytes, so usage texts start after 26.
  // The column of --name has 19 and gets 7 blanks.
  EXPECT_EQ(FlagLines(flags),
            "      --color             colour the output (default true)\n"
            "  -h, --help              help for bash\n"
            "  -n, --name string       The dmcrypt key name\n"
            "      --no-descriptions   disable completion descriptions\n"
            "      --out string        where to write (default \"-\")\n");
}

}  // namespace
}  // namespace diskwarden::cli
