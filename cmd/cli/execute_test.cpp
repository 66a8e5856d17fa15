/*
 * Drives whole command lines through Execute on a test tree and compares both streams, the
 * returned error and the recorded calls. The expected help and usage texts are constants shared by
 * the tests. Tables of cases go through small check functions for successful runs and for runs
 * that write to the error stream, and separate tests cover error causes, the root's silence
 * switches and streams that refuse every write.
 */
#include "cmd/cli/execute.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>

#include "cmd/cli/completion_script.h"
#include "cmd/cli/testing/test_tree.h"

namespace diskwarden::cli {
namespace {

using test::Call;
using test::Lines;
using test::TestTree;
using test::TreeOutcome;

// The help entry is there because Execute adds that command before it locates anything. The
// longest name, get-key-info, sets the column width, and the shorter names are padded to match.
const std::string kRootCommands = Lines({
    "Usage:",
    "  diskwarden [command]",
    "",
    "Available Commands:",
    "  completion   Generate the autocompletion script for the specified shell",
    "  delete-key   Delete a dmcrypt key in vault",
    "  get-key      Retrieve a dmcrypt key, generating first if it does not exist.",
    "  get-key-info Get key info",
    "  help         Help about any command",
    "  rotate-key   Rotate an existing key",
    "",
});
// Kept apart from the command list so that the usage can be put together with or without the flags
// block between them.
const std::string kRootClosing =
    "Use \"diskwarden [command] --help\" for more information about a command.\n";
const std::string kRootUsage =
    kRootCommands + Lines({"Flags:", "  -h, --help   help for diskwarden", ""}) + kRootClosing;
// The root gets its -h flag only when it runs or its help text is shown; a failed help topic
// does neither.
const std::string kRootUsageWithoutHelpFlag = kRootCommands + kRootClosing;
// The help text is the description, an empty line and then the same usage text that a failure at
// the root prints.
const std::string kRootHelp =
    Lines({"Vault dmcrypt encryption key management tool", ""}) + kRootUsage;

// There is no closing empty entry here, because a requested help text is written as it is, with no
// newline added.
const std::string kGetKeyHelp = Lines({
    "Retrieve a dmcrypt key, generating first if it does not exist.",
    "",
    "Usage:",
    "  diskwarden get-key [flags]",
    "",
    "Flags:",
    "  -h, --help          help for get-key",
    "  -n, --name string   The dmcrypt key name",
});

// Shared by the help text of the help command and by the report of its flag errors.
const std::string kHelpUsage = Lines({
    "Usage:",
    "  diskwarden help [command] [flags]",
    "",
    "Flags:",
    "  -h, --help   help for help",
});
const std::string kHelpHelp =
    Lines({"Help provides help for any command in the application.",
           "Simply type diskwarden help [path to command] for full details.", ""}) +
    kHelpUsage;

// The closing empty entry stands for the newline that reportFailure writes after the usage text.
// No "Error:" line comes first, since rotate-key reports its failures by usage alone.
const std::string kRotateKeyFailureUsage = Lines({
    "Usage:",
    "  diskwarden rotate-key [flags]",
    "",
    "Flags:",
    "  -h, --help          help for rotate-key",
    "  -n, --name string   The dmcrypt key name",
    "",
});

// The name column is wider than the longest name needs: powershell is followed by two blanks, and
// the comparison is exact.
const std::string kCompletionHelp = Lines({
    "Generate the autocompletion script for diskwarden for the specified shell.",
    "See each sub-command's help for details on how to use the generated script.",
    "",
    "Usage:",
    "  diskwarden completion [command]",
    "",
    "Available Commands:",
    "  bash        Generate the autocompletion script for bash",
    "  fish        Generate the autocompletion script for fish",
    "  powershell  Generate the autocompletion script for powershell",
    "  zsh         Generate the autocompletion script for zsh",
    "",
    "Flags:",
    "  -h, --help   help for completion",
    "",
    "Use \"diskwarden completion [command] --help\" for more information about a command.",
});

// Adds its own newline even when the message already ends in one, which then leaves an empty line,
// just as reportFailure does.
std::string ErrorLine(const std::string& message) { return "Error: " + message + "\n"; }

// The members are the command, the value of its name flag and the positional words left after
// parsing.
Call GetKey(std::string name, std::vector<std::string> args = {}) {
  return {"get-key", std::move(name), std::move(args)};
}

// A run that shows a help text: all of it on the output stream, success, nothing run.
struct HelpCase {
  const char* label;
  std::vector<std::string> words;
  std::string out;
};

TEST(ExecuteTest, HelpTexts) {
  // The labels mark cases where order matters. "completion nosuch" shows help because runLocated
  // tests Runnable before it checks the positional words. A lone dash is shorter than two
  // characters, so parsing counts it as a positional word and not as a flag.
  const std::vector<HelpCase> cases = {
      {"no words", {}, kRootHelp},
      {"root --help", {"--help"}, kRootHelp},
      {"root -h", {"-h"}, kRootHelp},
      {"help alone", {"help"}, kRootHelp},
      {"empty word", {""}, kRootHelp},
      {"lone dash", {"-"}, kRootHelp},
      {"-h before a subcommand takes it as its value", {"-h", "get-key"}, kRootHelp},
      {"--help before a subcommand too", {"--help", "get-key"}, kRootHelp},
      {"-- hides the subcommand", {"--", "get-key"}, kRootHelp},
      {"get-key --help", {"get-key", "--help"}, kGetKeyHelp},
      {"get-key -h", {"get-key", "-h"}, kGetKeyHelp},
      {"help get-key", {"help", "get-key"}, kGetKeyHelp},
      {"help before the required test", {"get-key", "--help", "--name", "data0"}, kGetKeyHelp},
      {"help of help", {"help", "help"}, kHelpHelp},
      {"help --help", {"help", "--help"}, kHelpHelp},
      {"command without run action", {"completion"}, kCompletionHelp},
      {"command without run action ignores words", {"completion", "nosuch"}, kCompletionHelp},
      {"help completion", {"help", "completion"}, kCompletionHelp},
  };
  for (const HelpCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case needs a new tree: parsing leaves values and given marks in the flags, so a name
    // set by one case would satisfy the required check of the next.
    TestTree tree;
    TreeOutcome got = tree.Run(c.words);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.error, std::nullopt);
    EXPECT_TRUE(got.calls.empty());
  }
}

// A run that runs one command, which writes "ran <command>".
struct RunCase {
  const char* label;
  std::vector<std::string> words;
  Call call;
};

void CheckRunCases(const std::vector<RunCase>& cases) {
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.label);
    TestTree tree;
    TreeOutcome got = tree.Run(c.words);
    // The whole output is compared, so a help text printed besides the run would fail here.
    EXPECT_EQ(got.out, "ran " + c.call.command);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.error, std::nullopt);
    // Comparing the full list proves that exactly one command ran, with the expected name and
    // positional words.
    EXPECT_EQ(got.calls, std::vector<Call>{c.call});
  }
}

TEST(ExecuteTest, FlagForms) {
  // For "-n=data0" the text after n is "=data0", at least two bytes starting with "=", so the
  // value is data0. For "-n=" only "=" is left, too short for that rule, and it becomes the value
  // itself. "--name=" sets an empty value but still marks the flag as given, so the required check
  // passes.
  const std::vector<RunCase> cases = {
      {"--name data0", {"get-key", "--name", "data0"}, GetKey("data0")},
      {"--name=data0", {"get-key", "--name=data0"}, GetKey("data0")},
      {"-n data0", {"get-key", "-n", "data0"}, GetKey("data0")},
      {"-ndata0", {"get-key", "-ndata0"}, GetKey("data0")},
      {"-n=data0", {"get-key", "-n=data0"}, GetKey("data0")},
      {"-n= gives =", {"get-key", "-n="}, GetKey("=")},
      {"--name= is given and empty", {"get-key", "--name="}, GetKey("")},
      {"--name \"\" is given and empty", {"get-key", "--name", ""}, GetKey("")},
      {"--name takes --help as value", {"get-key", "--name", "--help"}, GetKey("--help")},
      {"last value wins", {"get-key", "--name", "a", "--name", "b"}, GetKey("b")},
      {"short flag before the subcommand", {"-n", "data0", "get-key"}, GetKey("data0")},
      {"long flag before the subcommand", {"--name", "data0", "get-key"}, GetKey("data0")},
      {"positional words mixed in",
       {"get-key", "more", "--name", "data0", "words"},
       GetKey("data0", {"more", "words"})},
      {"--help=false runs", {"get-key", "--help=false", "--name", "data0"}, GetKey("data0")},
      {"-h=false runs", {"get-key", "-h=false", "-n", "data0"}, GetKey("data0")},
      {"test binary options passed over", {"get-key", "-test.v", "-n", "x"}, GetKey("x")},
      {"rotate-key", {"rotate-key", "-n", "k"}, {"rotate-key", "k", {}}},
      {"the first subcommand word wins",
       {"-n", "a", "get-key-info", "get-key"},
       {"get-key-info", "a", {"get-key"}}},
  };
  // In the last case the search stops at get-key-info, and the later get-key stays an ordinary
  // positional word.
  CheckRunCases(cases);
}

// A run that writes only on the error stream and runs nothing; `error` is the message handed
// back, if any.
struct ErrCase {
  const char* label;
  std::vector<std::string> words;
  std::string err;
  std::optional<std::string> error;
};

void CheckErrCases(const std::vector<ErrCase>& cases) {
  for (const ErrCase& c : cases) {
    SCOPED_TRACE(c.label);
    TestTree tree;
    TreeOutcome got = tree.Run(c.words);
    EXPECT_EQ(got.out, "");
    // The exact comparison also catches a usage text or "Error:" line that a switch should have
    // held back.
    EXPECT_EQ(got.err, c.err);
    // Text on the error stream does not imply failure: an unknown help topic is reported there and
    // still counts as success.
    EXPECT_EQ(got.error, c.error);
    EXPECT_TRUE(got.calls.empty());
  }
}

// A failure reported with an "Error:" line only (the subcommands other than rotate-key).
ErrCase ErrorOnly(const char* label, std::vector<std::string> words, const std::string& message) {
  // The same message is expected twice, once in the printed line and once in the error handed
  // back.
  return {label, std::move(words), ErrorLine(message), message};
}

// Three ways of reporting are covered: get-key prints only the "Error:" line, rotate-key only its
// usage, and the root and help print both.
TEST(ExecuteTest, FailuresFollowTheSwitches) {
  const std::string required = "required flag(s) \"name\" not set";
  // The flag is shown with both of its names although the case types only the long one.
  const std::string invalid =
      "invalid argument \"maybe\" for \"-h, --help\" flag: expected true or false";
  // In "-hn" the h needs no value, so it is set and reading moves on to n, which finds neither
  // remaining text nor a next word. In "-h=" the lone "=" is too short to introduce a value, so it
  // is looked up as a short name and fails. After "--" the word --name is positional, which leaves
  // the required flag unset.
  CheckErrCases({
      ErrorOnly("get-key without --name", {"get-key"}, required),
      {"rotate-key without --name: usage only", {"rotate-key"}, kRotateKeyFailureUsage, required},
      ErrorOnly("after -- every word is positional", {"get-key", "--", "--name", "x"}, required),
      ErrorOnly("parsing comes before help", {"get-key", "--help", "--name"},
                "flag needs an argument: --name"),
      ErrorOnly("-n as last word", {"get-key", "-n"}, "flag needs an argument: 'n' in -n"),
      ErrorOnly("needs an argument names the whole group", {"get-key", "-hn"},
                "flag needs an argument: 'n' in -hn"),
      ErrorOnly("unknown long flag", {"get-key", "--bogus=1"}, "unknown flag: --bogus"),
      ErrorOnly("unknown short flag in a group", {"get-key", "-hx"},
                "unknown shorthand flag: 'x' in -hx"),
      ErrorOnly("-h= takes = as a short name", {"get-key", "-h="},
                "unknown shorthand flag: '=' in -h="),
      ErrorOnly("three dashes", {"get-key", "---name"}, "bad flag syntax: ---name"),
      ErrorOnly("dash dash equals", {"get-key", "--=x"}, "bad flag syntax: --=x"),
      ErrorOnly("no on/off value", {"get-key", "--help=maybe"}, invalid),
      {"rotate-key flag error: usage only",
       {"rotate-key", "--bogus"},
       kRotateKeyFailureUsage,
       "unknown flag: --bogus"},
      {"flag error at the root",
       {"-n", "data0"},
       ErrorLine("unknown shorthand flag: 'n' in -n") + kRootUsage + "\n",
       "unknown shorthand flag: 'n' in -n"},
      {"unknown long flag at the root",
       {"--bogus"},
       ErrorLine("unknown flag: --bogus") + kRootUsage + "\n",
       "unknown flag: --bogus"},
      {"flag error of help",
       {"help", "--bogus"},
       ErrorLine("unknown flag: --bogus") + kHelpUsage + "\n",
       "unknown flag: --bogus"},
  });
}

// The unknown-command report: "Error:" line and the hint, no usage text.
ErrCase Unknown(const char* label, const std::string& word, const std::string& suggestions) {
  // Suggestions are part of the message itself, so they are expected in the returned error as well
  // as on the stream.
  std::string message = "unknown command \"" + word + "\" for \"diskwarden\"" + suggestions;
  // A message with suggestions already ends in a newline, so an empty line separates it from the
  // hint. Without suggestions the hint follows directly.
  return {label, {word}, ErrorLine(message) + "Run 'diskwarden --help' for usage.\n", message};
}

TEST(ExecuteTest, UnknownCommandsAndHelpTopics) {
  const std::string both = "\n\nDid you mean this?\n\tget-key\n\tget-key-info\n";
  // Unknown fills in a single word, so the longer command line is put in place afterwards.
  ErrCase after_flag = Unknown("after a flag value", "nosuch", "");
  // Locating takes x as the value of --bogus and stops at nosuch. The unknown command is therefore
  // reported before any parsing could complain about the flag.
  after_flag.words = {"--bogus", "x", "nosuch"};
  // A failed help topic prints the root's usage on the error stream with no extra newline, and
  // each unknown word stands in its own backticks.
  CheckErrCases({
      Unknown("get-ky", "get-ky", "\n\nDid you mean this?\n\tget-key\n"),
      Unknown("names are case-sensitive", "Get-Key", both),
      Unknown("no abbreviations", "get", both),
      Unknown("upper case", "GET-KEY", both),
      Unknown("nothing close", "nosuch", ""),
      Unknown("the generated help is never suggested", "hel", ""),
      after_flag,
      {"help nosuch",
       {"help", "nosuch"},
       "Unknown help topic [`nosuch`]\n" + kRootUsageWithoutHelpFlag,
       std::nullopt},
      {"help with two unknown words",
       {"help", "get-ky", "x"},
       "Unknown help topic [`get-ky` `x`]\n" + kRootUsageWithoutHelpFlag,
       std::nullopt},
  });
}

TEST(ExecuteTest, HiddenAliasAndFlagParsingOff) {
  const std::string at_least = "requires at least 1 arg(s), only received 0";
  // A hidden command still shows its full usage, aliases included, when it fails.
  const std::string complete_usage = Lines({
      "Usage:",
      "  diskwarden __complete [command-line]",
      "",
      "Aliases:",
      "  __complete, __completeNoDesc",
      "",
      "Flags:",
      "  -h, --help   help for __complete",
      "",
  });
  const std::string bash_usage = Lines({
      "Usage:",
      "  diskwarden completion bash",
      "",
      "Flags:",
      "  -h, --help              help for bash",
      "      --no-descriptions   disable completion descriptions",
      "",
  });
  // The message names the full path of the command that refused the word, not just the root.
  const std::string extra = "unknown command \"extra\" for \"diskwarden completion bash\"";
  // Both commands fail on their positional words before their run action starts, and both print
  // the error and the usage.
  CheckErrCases({
      {"argument rule at least one",
       {"__complete"},
       ErrorLine(at_least) + complete_usage,
       at_least},
      {"no words rule", {"completion", "bash", "extra"}, ErrorLine(extra) + bash_usage, extra},
  });

  // Runs that answer on the output stream and run no subcommand.
  struct OutCase {
    const char* label;
    std::vector<std::string> words;
    std::string out;
  };
  // The expected ":4" is kDirectiveNoFileComp with no candidates before it. Help words do not
  // trigger help for these two commands, because their words are not parsed as flags and the help
  // flag keeps its default.
  const std::vector<OutCase> runs = {
      {"words reach the run action untouched: --help is a word to complete from",
       {"__complete", "get-key", "--help", ""},
       ":4\n"},
      {"alias selects the hidden command", {"__completeNoDesc", "-h", ""}, ":4\n"},
      {"on/off flag",
       {"completion", "bash", "--no-descriptions"},
       BashCompletionScript("diskwarden", "__completeNoDesc")},
  };
  for (const OutCase& c : runs) {
    SCOPED_TRACE(c.label);
    TestTree tree;
    TreeOutcome got = tree.Run(c.words);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.error, std::nullopt);
    EXPECT_TRUE(got.calls.empty());
  }
}

TEST(ExecuteTest, RunActionErrorIsHandedBackUnchanged) {
  TestTree tree;
  // The cause is kept in a variable of its own so that the test can look for its message again
  // behind the wrapped error.
  Error cause("permission denied");
  tree.FailWith("get-key", Error::Wrap("key read failed: ", cause));
  TreeOutcome got = tree.Run({"get-key", "-n", "k"});
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "Error: key read failed: permission denied\n");
  // Stops the test here on success, since the next line reads the error.
  ASSERT_FALSE(tree.last_status().ok());
  // Taken from the stored status, because the outcome carries only the message text and not the
  // cause.
  const Error& error = tree.last_status().error();
  EXPECT_EQ(error.message(), "key read failed: permission denied");
  // Must hold before the next line follows the pointer.
  ASSERT_NE(error.cause(), nullptr);
  EXPECT_EQ(error.cause()->message(), "permission denied");
}

TEST(ExecuteTest, MessageEndingInNewlineLeavesAnEmptyLine) {
  struct FailCase {
    const char* command;
    std::string err;
  };
  // With the newline that the "Error:" line adds, get-key-info prints two in a row. For rotate-key
  // the message does not reach the stream at all.
  const std::string message = "key k does not exist\n";
  for (const FailCase& c : {FailCase{"get-key-info", "Error: " + message + "\n"},
                            FailCase{"rotate-key", kRotateKeyFailureUsage}}) {
    SCOPED_TRACE(c.command);
    TestTree tree;
    tree.FailWith(c.command, Error(message));
    TreeOutcome got = tree.Run({c.command, "-n", "k"});
    EXPECT_EQ(got.err, c.err);
    // The message comes back with its own newline still in place, whichever form the report took.
    EXPECT_EQ(got.error, message);
  }
}

TEST(ExecuteTest, RootSwitchesSilenceEveryCommand) {
  // These reach different reports: a command that prints only errors, one that prints only usage,
  // a failed locate and a flag error at the root.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"get-key"}, {"rotate-key"}, {"nosuch"}, {"--bogus"}}) {
    SCOPED_TRACE(words[0]);
    TestTree tree;
    // Set on the root alone, since reportFailure honours a switch found on either the command or
    // the root.
    tree.root().options().silence_errors = true;
    tree.root().options().silence_usage = true;
    TreeOutcome got = tree.Run(words);
    EXPECT_EQ(got.err, "");
    // Silencing affects only what is printed, so the caller still learns of the failure.
    EXPECT_TRUE(got.error.has_value());
  }
}

// A stream whose every write fails.
class BrokenBuf : public std::streambuf {
 protected:
  // The buffer has no put area, so single characters arrive here and blocks arrive in xsputn. Both
  // refuse, so neither way of writing gets through.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(ExecuteTest, FailedWritesChangeNothing) {
  struct WriteCase {
    const char* label;
    std::vector<std::string> words;
    bool ok;
  };
  // The expected results are the same as with working streams: a lost help text stays a success,
  // and a lost error report stays a failure.
  for (const WriteCase& c :
       {WriteCase{"help text", {"--help"}, true}, WriteCase{"help topic", {"help", "nosuch"}, true},
        WriteCase{"run", {"get-key", "-n", "k"}, true}, WriteCase{"failure", {"rotate-key"}, false},
        WriteCase{"unknown command", {"nosuch"}, false}}) {
    SCOPED_TRACE(c.label);
    TestTree tree;
    BrokenBuf broken;
    // Two streams over one buffer keep separate state bits, so each can be checked by itself.
    std::ostream out(&broken);
    std::ostream err(&broken);
    // Calls Execute directly in order to hand it the broken streams.
    Status status = Execute(tree.root(), c.words, Streams{out, err});
    EXPECT_EQ(status.ok(), c.ok);
    // A refused write would normally set the stream's bad bit, so this expects the state to be
    // good again once Execute returns.
    EXPECT_TRUE(out.good());
    EXPECT_TRUE(err.good());
  }
}

}  // namespace
}  // namespace diskwarden::cli
