/*
 * Sends completion requests through the whole command tree and compares both streams: candidates
 * and the ":N" directive line on the output, the directive's names and any debug line on the error
 * stream. The tables of requests go through CheckRequests, while other tests write an answer
 * directly or set environment variables for descriptions and the debug file. In the expected text
 * ":0" is the default directive and ":4" asks for no file completion.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "cmd/cli/complete_request.h"
#include "cmd/cli/directive.h"
#include "cmd/cli/testing/test_tree.h"
#include "internal/utils/testing/map_env.h"
#include "tests/support/temp_dir.h"

namespace diskwarden::cli {
namespace {

using test::Lines;
using test::TestTree;
using test::TreeOutcome;

std::string Ended(std::string_view names) {
  return "Completion ended with directive: " + std::string(names) + "\n";
}

const std::string kNoFileComp = Ended("ShellCompDirectiveNoFileComp");
const std::string kDefault = Ended("ShellCompDirectiveDefault");

// The request command itself is absent from this list, although it is in the tree while the
// request runs.
const std::string kRootChoices = Lines({
    "completion\tGenerate the autocompletion script for the specified shell",
    "delete-key\tDelete a dmcrypt key in vault",
    "get-key\tRetrieve a dmcrypt key, generating first if it does not exist.",
    "get-key-info\tGet key info",
    "help\tHelp about any command",
    "rotate-key\tRotate an existing key",
    ":4",
});
const std::string kRootNames =
    Lines({"completion", "delete-key", "get-key", "get-key-info", "help", "rotate-key", ":4"});
const std::string kGetChoices = Lines({
    "get-key\tRetrieve a dmcrypt key, generating first if it does not exist.",
    "get-key-info\tGet key info",
    ":4",
});
// No directive line is included, because the same two candidates come with ":0" for a positional
// word and with ":4" when flag names are asked for.
const std::string kNameFlag = Lines({"--name\tThe dmcrypt key name", "-n\tThe dmcrypt key name"});

std::string DebugError(std::string_view message) {
  return "[Debug] [Error] " + std::string(message) + "\n";
}

// A request run through the whole tree: exact streams, success, nothing run.
struct RequestCase {
  const char* label;
  std::vector<std::string> words;  // after the program name
  std::string out;
  std::string err;
};

void CheckRequests(const std::vector<RequestCase>& cases) {
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.label);
    TestTree tree;
    TreeOutcome got = tree.Run(c.words);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.error, std::nullopt);
    // A request looks the command up and parses its flags but must not run it; a recorded call
    // would mean that pressing Tab had set off a real action.
    EXPECT_TRUE(got.calls.empty());
  }
}

// The last word of a case is the one being completed, and the words before it decide what is
// offered. With "get-key -" only the required "--name" and "-n" come back; "--help" and "-h"
// appear once the name is given. In "-hn d" the "-h" needs no value and "-n" takes "d", so the
// answer is ":0" with no candidates. Once help has been asked for, a further word gets ":4"
// instead of the name flags.
TEST(CompletionRequestTest, CommandsAndFlags) {
  CheckRequests({
      {"root children", {"__complete", ""}, kRootChoices, kNoFileComp},
      {"alias leaves descriptions out", {"__completeNoDesc", ""}, kRootNames, kNoFileComp},
      {"children by prefix", {"__complete", "get"}, kGetChoices, kNoFileComp},
      {"no child fits: still no files", {"__complete", "x"}, ":4\n", kNoFileComp},
      {"required flags offered for a positional word",
       {"__complete", "get-key", ""},
       kNameFlag + ":0\n",
       kDefault},
      {"flag names: required first",
       {"__complete", "get-key", "-"},
       kNameFlag + ":4\n",
       kNoFileComp},
      {"flag names by prefix",
       {"__complete", "get-key", "--n"},
       "--name\tThe dmcrypt key name\n:4\n",
       kNoFileComp},
      {"given flags are not offered again",
       {"__complete", "get-key", "--name", "data0", "-"},
       "--help\thelp for get-key\n-h\thelp for get-key\n:4\n",
       kNoFileComp},
      {"flags before the subcommand count as given",
       {"__complete", "-n", "data0", "get-key", "--"},
       "--help\thelp for get-key\n:4\n",
       kNoFileComp},
      {"value of --name", {"__complete", "get-key", "--name", ""}, ":0\n", kDefault},
      {"value of -n in a group", {"__complete", "get-key", "-hn", "d"}, ":0\n", kDefault},
      {"value after =", {"__complete", "get-key", "--name=da"}, ":0\n", kDefault},
      {"value after a short =", {"__complete", "get-key", "-n=da"}, ":0\n", kDefault},
      {"positional word after all flags",
       {"__complete", "get-key", "--name", "data0", ""},
       ":0\n",
       kDefault},
      {"help asked for", {"__complete", "get-key", "--help", ""}, ":4\n", kNoFileComp},
      {"-h asked for", {"__complete", "get-key", "-h", ""}, ":4\n", kNoFileComp},
      {"help offers the root's children", {"__complete", "help", ""}, kRootChoices, kNoFileComp},
      {"help by prefix", {"__complete", "help", "get"}, kGetChoices, kNoFileComp},
      {"help of a leaf offers nothing", {"__complete", "help", "get-key", ""}, ":4\n", kNoFileComp},
      {"help of an unknown command offers nothing",
       {"__complete", "help", "nosuch", ""},
       ":4\n",
       kNoFileComp},
      {"completion offers its shells",
       {"__complete", "completion", ""},
       Lines({"bash\tGenerate the autocompletion script for bash",
              "fish\tGenerate the autocompletion script for fish",
              "powershell\tGenerate the autocompletion script for powershell",
              "zsh\tGenerate the autocompletion script for zsh", ":4"}),
       kNoFileComp},
      {"a shell command offers no files",
       {"__complete", "completion", "bash", ""},
       ":4\n",
       kNoFileComp},
      {"the request command is never a candidate", {"__complete", "__"}, ":4\n", kNoFileComp},
  });
}

// The output stays a well-formed answer, ":0" with no candidates, so a script can still read it.
// The reason goes to the error stream ahead of the directive line, and no error is returned. In
// the last case the listed arguments are "--name a --help=maybe": the command's name and the empty
// word being completed are left out.
TEST(CompletionRequestTest, ErrorsAreDebugLinesNotFailures) {
  CheckRequests({
      {"unknown command",
       {"__complete", "nosuch", ""},
       ":0\n",
       DebugError("unable to find a command for arguments: [nosuch]") + kDefault},
      {"unknown long flag before the word",
       {"__complete", "get-key", "--bogus", ""},
       ":0\n",
       DebugError("Error while parsing flags from args [--bogus]: unknown flag: --bogus") +
           kDefault},
      {"unknown flag with =",
       {"__complete", "get-key", "--bogus=x"},
       ":0\n",
       DebugError("Subcommand 'get-key' does not support flag 'bogus'") + kDefault},
      {"unknown short flag with =",
       {"__complete", "get-key", "-x=1"},
       ":0\n",
       DebugError("Subcommand 'get-key' does not support flag 'x'") + kDefault},
      {"parse error names the words left after the command",
       {"__complete", "get-key", "--name", "a", "--help=maybe", ""},
       ":0\n",
       DebugError("Error while parsing flags from args [--name a --help=maybe]: invalid argument "
                  "\"maybe\" for \"-h, --help\" flag: expected true or false") +
           kDefault},
  });
}

// Without the "--", the last case's "--bogus=x" would be an unknown flag with a value and give a
// debug line. After it the word is positional, and "completion" answers with its own directive.
TEST(CompletionRequestTest, AfterDoubleDashNothingIsAFlag) {
  CheckRequests({
      {"unknown flag after -- is no error",
       {"__complete", "get-key", "--", "--bogus", ""},
       ":0\n",
       kDefault},
      {"a dash word after -- is positional: no flag names",
       {"__complete", "get-key", "--", "-"},
       ":0\n",
       kDefault},
      {"a flag-like value after -- gets the command's own completion",
       {"__complete", "completion", "--", "--bogus=x"},
       ":4\n",
       kNoFileComp},
  });
}

// The program's variable counts first and the general one only when that is empty or unset, so
// "true" beside a general "false" keeps descriptions on.
TEST(CompletionRequestTest, DescriptionsByAliasAndVariable) {
  struct Case {
    const char* label;
    std::map<std::string, std::string, std::less<>> env;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"unset", {}, kRootChoices},
      {"false", {{"DISKWARDEN_COMPLETION_DESCRIPTIONS", "false"}}, kRootNames},
      {"0", {{"DISKWARDEN_COMPLETION_DESCRIPTIONS", "0"}}, kRootNames},
      {"F", {{"DISKWARDEN_COMPLETION_DESCRIPTIONS", "F"}}, kRootNames},
      {"any other text leaves them on",
       {{"DISKWARDEN_COMPLETION_DESCRIPTIONS", "yes"}},
       kRootChoices},
      {"general variable", {{"COMMAND_LINE_COMPLETION_DESCRIPTIONS", "false"}}, kRootNames},
      {"empty program variable gives way to the general one",
       {{"DISKWARDEN_COMPLETION_DESCRIPTIONS", ""}, {"COMMAND_LINE_COMPLETION_DESCRIPTIONS", "0"}},
       kRootNames},
      {"program variable wins",
       {{"DISKWARDEN_COMPLETION_DESCRIPTIONS", "true"},
        {"COMMAND_LINE_COMPLETION_DESCRIPTIONS", "false"}},
       kRootChoices},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestTree tree;
    tree.env() = test::MapEnv(c.env);
    EXPECT_EQ(tree.Run({"__complete", ""}).out, c.out);
  }
  TestTree tree;
  tree.env().Set("DISKWARDEN_COMPLETION_DESCRIPTIONS", "true");
  EXPECT_EQ(tree.Run({"__completeNoDesc", ""}).out, kRootNames) << "the alias always wins";
  EXPECT_EQ(tree.Run({"__complete", ""}).out, kRootChoices) << "the next run of the same tree";
}

// Candidates are cut at the first newline and trimmed, so the second one keeps its description but
// loses its leading blanks and "second line". Without descriptions the cut is at the tab, and the
// blank before the tab goes as well, leaving "value". The last candidate is nothing but blanks and
// still yields an empty line. Hints carry the "_activeHelp_ " prefix and are dropped whole when
// hints are off.
TEST(CompletionRequestTest, WritingCandidates) {
  // No space (2) and keep order (32) together give the ":34" line.
  CompletionAnswer answer{{"plain", "  value \tits description\nsecond line", "_activeHelp_ a hint",
                           "multi\nline", " \t "},
                          kDirectiveNoSpace | kDirectiveKeepOrder,
                          std::nullopt};
  struct Case {
    const char* label;
    AnswerStyle style;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"all", {true, true}, "plain\nvalue \tits description\n_activeHelp_ a hint\nmulti\n\n:34\n"},
      {"no descriptions", {false, true}, "plain\nvalue\n_activeHelp_ a hint\nmulti\n\n:34\n"},
      {"no hints", {true, false}, "plain\nvalue \tits description\nmulti\n\n:34\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::ostringstream out;
    std::ostringstream err;
    WriteAnswer(answer, c.style, Streams{out, err}, test::MapEnv());
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), Ended("ShellCompDirectiveNoSpace, ShellCompDirectiveKeepOrder"));
  }
}

// 63 is 1 + 2 + 4 + 8 + 16 + 32, one bit for each name, listed from the lowest bit up. 64 is the
// first value beyond them and gives an error text; 0 has no bit set and gets a name of its own.
TEST(CompletionRequestTest, DirectiveNames) {
  EXPECT_EQ(DirectiveNames(0), "ShellCompDirectiveDefault");
  EXPECT_EQ(DirectiveNames(63),
            "ShellCompDirectiveError, ShellCompDirectiveNoSpace, ShellCompDirectiveNoFileComp, "
            "ShellCompDirectiveFilterFileExt, ShellCompDirectiveFilterDirs, "
            "ShellCompDirectiveKeepOrder");
  EXPECT_EQ(DirectiveNames(64), "ERROR: unexpected ShellCompDirective value: 64");
}

// A private directory for debug files, removed at the end.
class DebugFileTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

TEST_F(DebugFileTest, ErrorLinesAreAppended) {
  const std::string file = dir_.File("debug.log");
  const std::string line = DebugError("unable to find a command for arguments: [nosuch]");
  TestTree tree;
  tree.env().Set("BASH_COMP_DEBUG_FILE", file);

  EXPECT_EQ(tree.Run({"__complete", "get-key", ""}).out, kNameFlag + ":0\n");
  EXPECT_FALSE(std::filesystem::exists(file)) << "a request without error writes nothing";

  // Two failing requests must leave two lines, which shows that the file is appended to and not
  // truncated. The directive line goes to the error stream only.
  for (int run = 0; run < 2; ++run) {
    TreeOutcome got = tree.Run({"__complete", "nosuch", ""});
    EXPECT_EQ(got.err, line + kDefault);
  }
  EXPECT_EQ(test::ReadWholeFile(file), line + line);

  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // The umask can be read only by setting it, so it is set to 0 and put back at once. With a umask
  // of 022 the file is expected to be 0644, with 077 it is 0600.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0644 & ~mask);
}

// Each path fails in its own way: the first has no parent directory, which O_CREAT does not make;
// the second is a directory, which cannot be opened for writing; the empty one is skipped before
// any open. The request's answer must not change.
TEST_F(DebugFileTest, UnusableFileIsPassedOver) {
  for (const std::string& path : {dir_.File("missing/debug.log"), dir_.path(), std::string()}) {
    SCOPED_TRACE(path);
    TestTree tree;
    tree.env().Set("BASH_COMP_DEBUG_FILE", path);
    TreeOutcome got = tree.Run({"__complete", "nosuch", ""});
    EXPECT_EQ(got.out, ":0\n");
    EXPECT_EQ(got.err, DebugError("unable to find a command for arguments: [nosuch]") + kDefault);
    EXPECT_EQ(got.error, std::nullopt);
  }
}

}  // namespace
}  // namespace diskwarden::cli
