/*
 * Runs the generated completion commands through whole command trees and compares both streams and
 * the returned error with exact text. Some tests use a TestTree, whose program is called
 * diskwarden; RunBare instead builds a root with no commands of its own and calls Execute with the
 * hook, because there the words decide whether "completion" is kept. Expected scripts come from
 * the script functions themselves, so the wiring is checked here and not the script text.
 */
#include "cmd/cli/completion_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cmd/cli/completion_script.h"
#include "cmd/cli/testing/test_tree.h"
#include "internal/utils/testing/map_env.h"

namespace diskwarden::cli {
namespace {

using test::Lines;
using test::TestTree;
using test::TreeOutcome;

// Help and failure output share this block, so a changed flag shows up in both checks. Lines ends
// its last line with a newline too, so callers add another one only where a blank line is
// expected: between description and usage, and after the usage of a failure.
std::string ShellUsage(const std::string& shell, bool flags_in_use_line) {
  return Lines({
      "Usage:",
      "  diskwarden completion " + shell + (flags_in_use_line ? " [flags]" : ""),
      "",
      "Flags:",
      "  -h, --help              help for " + shell,
      "      --no-descriptions   disable completion descriptions",
  });
}

TEST(CompletionCommandTest, ShellHelpTexts) {
  struct Case {
    std::string shell;
    std::string description;
    // False for bash alone, whose use line is expected to end at the shell's name.
    bool flags_in_use_line;
  };
  const std::vector<Case> cases = {
      {"bash",
       Lines({"Generate the autocompletion script for the bash shell.",
              "",
              "This script depends on the 'bash-completion' package.",
              "If it is not installed already, you can install it via your OS's package manager.",
              "",
              "To load completions in your current shell session:",
              "",
              "\tsource <(diskwarden completion bash)",
              "",
              "To load completions for every new session, execute once:",
              "",
              "#### Linux:",
              "",
              "\tdiskwarden completion bash > /etc/bash_completion.d/diskwarden",
              "",
              "#### macOS:",
              "",
              "\tdiskwarden completion bash > $(brew --prefix)/etc/bash_completion.d/diskwarden",
              "",
              "You will need to start a new shell for this setup to take effect."}),
       false},
      {"zsh",
       Lines({"Generate the autocompletion script for the zsh shell.",
              "",
              "If shell completion is not already enabled in your environment you will need",
              "to enable it.  You can execute the following once:",
              "",
              "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc",
              "",
              "To load completions in your current shell session:",
              "",
              "\tsource <(diskwarden completion zsh)",
              "",
              "To load completions for every new session, execute once:",
              "",
              "#### Linux:",
              "",
              "\tdiskwarden completion zsh > \"${fpath[1]}/_diskwarden\"",
              "",
              "#### macOS:",
              "",
              "\tdiskwarden completion zsh > $(brew --prefix)/share/zsh/site-functions/_diskwarden",
              "",
              "You will need to start a new shell for this setup to take effect."}),
       true},
      {"fish",
       Lines({"Generate the autocompletion script for the fish shell.", "",
              "To load completions in your current shell session:", "",
              "\tdiskwarden completion fish | source", "",
              "To load completions for every new session, execute once:", "",
              "\tdiskwarden completion fish > ~/.config/fish/completions/diskwarden.fish", "",
              "You will need to start a new shell for this setup to take effect."}),
       true},
      {"powershell",
       Lines({"Generate the autocompletion script for powershell.", "",
              "To load completions in your current shell session:", "",
              "\tdiskwarden completion powershell | Out-String | Invoke-Expression", "",
              "To load completions for every new session, add the output of the above command",
              "to your powershell profile."}),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shell);
    TestTree tree;
    TreeOutcome got = tree.Run({"completion", c.shell, "--help"});
    EXPECT_EQ(got.out, c.description + "\n" + ShellUsage(c.shell, c.flags_in_use_line));
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.error, std::nullopt);

    // Positional words fail the argument rule; the usage text follows the "Error:" line.
    TestTree failing;
    // The quoted path names the command that refused the word. It is the shell's command and not
    // the root, which shows that lookup got that far before the argument rule failed.
    const std::string message =
        "unknown command \"extra\" for \"diskwarden completion " + c.shell + "\"";
    got = failing.Run({"completion", c.shell, "extra"});
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err,
              "Error: " + message + "\n" + ShellUsage(c.shell, c.flags_in_use_line) + "\n");
    EXPECT_EQ(got.error, message);
  }
}

TEST(CompletionCommandTest, ShellCommandsWriteTheirScripts) {
  struct Case {
    std::string shell;
    std::string (*script)(std::string_view, std::string_view);
  };
  for (const Case& c :
       {Case{"bash", BashCompletionScript}, Case{"zsh", ZshCompletionScript},
        Case{"fish", FishCompletionScript}, Case{"powershell", PowerShellCompletionScript}}) {
    SCOPED_TRACE(c.shell);
    TestTree tree;
    TreeOutcome got = tree.Run({"completion", c.shell});
    EXPECT_EQ(got.out, c.script("diskwarden", "__complete"));
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.error, std::nullopt);

    // The flag changes only the request word built into the script, "__completeNoDesc" in place of
    // "__complete", so that the shell later asks for bare candidates.
    TestTree without;
    got = without.Run({"completion", c.shell, "--no-descriptions"});
    EXPECT_EQ(got.out, c.script("diskwarden", "__completeNoDesc"));
  }
}

// Outside a completion request the hidden command is not in the tree at all.
TEST(CompletionCommandTest, RequestCommandOnlyForRequests) {
  TestTree topic;
  TreeOutcome got = topic.Run({"help", "__complete"});
  EXPECT_EQ(got.out, "");
  EXPECT_TRUE(got.err.starts_with("Unknown help topic [`__complete`]\n")) << got.err;

  // One letter short of the request command, so the words do not locate it and the ordinary
  // unknown-command error results.
  TestTree typo;
  got = typo.Run({"__complet"});
  EXPECT_EQ(got.error, "unknown command \"__complet\" for \"diskwarden\"");

  TestTree request;
  got = request.Run({"__complete", "--help"});
  EXPECT_EQ(got.out, "--help\thelp for diskwarden\n:4\n")
      << "flag parsing is off: --help is the word to complete";

  // A request needs at least the word being completed, even if that is the empty string. With no
  // word at all the argument rule fails as for an ordinary command, usage text included.
  TestTree none;
  const std::string at_least = "requires at least 1 arg(s), only received 0";
  got = none.Run({"__completeNoDesc"});
  EXPECT_EQ(got.error, at_least);
  EXPECT_TRUE(got.err.starts_with("Error: " + at_least + "\nUsage:\n")) << got.err;
}

// A tree whose root has no commands of its own, run through Execute with the hook.
TreeOutcome RunBare(const std::vector<std::string>& words, Command* existing = nullptr) {
  auto root = Command::Make({.use = "bare", .short_description = "A bare tool"});
  // Ownership passes to the tree here, so "existing" must come from new, and the caller must not
  // delete it or use it after the call.
  if (existing != nullptr) root->AddChild(std::unique_ptr<Command>(existing));
  std::ostringstream out;
  std::ostringstream err;
  // The request command reads this during the run, so it has to live until Execute returns.
  test::MapEnv env;
  Status status = Execute(*root, words, Streams{out, err}, CompletionHook(env));
  TreeOutcome outcome{out.str(), err.str(), std::nullopt, {}};
  if (!status) outcome.error = status.error().message();
  return outcome;
}

// Words that lead to "completion", whether run directly or named within a request, keep it in the
// tree: "__complete completion b" reaches it and completes "b" to "bash". An empty word list or
// "__complete" with an empty word asks about the root itself, which then has no children to list,
// so the request answers with directive 0 and no candidates.
TEST(CompletionCommandTest, BareRootKeepsCompletionOnlyWhenAskedFor) {
  EXPECT_EQ(RunBare({}).out, "A bare tool\n\n") << "no command listed";
  EXPECT_EQ(RunBare({"completion", "fish"}).out, FishCompletionScript("bare", "__complete"));
  EXPECT_EQ(RunBare({"__complete", "completion", "b"}).out,
            "bash\tGenerate the autocompletion script for bash\n:4\n");
  EXPECT_EQ(RunBare({"__complete", ""}).out, ":0\n") << "nothing to offer at the root";
}

// The root's child is named "complete-me" and matches only through its alias, so this shows that
// aliases count as taken names. The output "own" proves that this command ran and no generated one
// took its place.
TEST(CompletionCommandTest, ExistingCompletionCommandIsKept) {
  auto* own = new Command({.use = "complete-me",
                           .short_description = "Our own",
                           .run =
                               [](RunContext& c, const std::vector<std::string>&) {
                                 Write(c.out, "own");
                                 return Status();
                               },
                           .aliases = {"completion"}});
  TreeOutcome got = RunBare({"completion"}, own);
  EXPECT_EQ(got.out, "own");
}

}  // namespace
}  // namespace diskwarden::cli
