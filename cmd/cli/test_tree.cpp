/*
 * Builds a command tree whose run actions record their calls instead of doing work, and runs it
 * against captured streams. The subcommands' actions go through record, which adds to calls_ and
 * returns the failure set for that command, if there is one. Run empties calls_, executes the
 * words and gathers output, error and calls into an Outcome. AddCompletionStandIns joins in
 * through the hook given to Execute and records into the same list.
 */
#include "cmd/cli/test_tree.h"

#include "cmd/cli/locate.h"
#include "cmd/cli/streams.h"

namespace diskwarden::cli::testing {

TestTree::TestTree()
    : root_(Command::Make({.use = "diskwarden",
                           .short_description = "Vault dmcrypt encryption key management tool"})) {
  root_->AddChild(subcommand(
      "get-key", "Retrieve a dmcrypt key, generating first if it does not exist.", false));
  root_->AddChild(subcommand("rotate-key", "Rotate an existing key", true));
  root_->AddChild(subcommand("delete-key", "Delete a dmcrypt key in vault", false));
  root_->AddChild(subcommand("get-key-info", "Get key info", false));
}

std::unique_ptr<Command> TestTree::subcommand(std::string use, std::string short_description,
                                              bool silence_errors) {
  // The run action keeps a pointer to this TestTree, so the command must not be run after the
  // object is gone. The two silence options are opposites: a command silences either its errors or
  // its usage text.
  auto command = Command::Make({
      .use = std::move(use),
      .short_description = std::move(short_description),
      .run = [this](RunContext& c, const std::vector<std::string>& a) { return record(c, a); },
      .silence_errors = silence_errors,
      .silence_usage = !silence_errors,
  });
  command->flags().DefineText("name", "n", "", "The dmcrypt key name");
  // Must follow the definition of name, since marking an unknown flag fails.
  Status marked = command->flags().MarkRequired("name");
  (void)marked;
  return command;
}

Status TestTree::record(RunContext& context, const std::vector<std::string>& args) {
  const std::string command = context.command.Name();
  Result<std::string> name = context.command.flags().Value("name");
  // Recorded before the failure is looked up, so a run that is set to fail still shows among the
  // calls.
  calls_.push_back({command, name.ok() ? *name : "", args});
  if (auto it = failures_.find(command); it != failures_.end()) return it->second;
  Write(context.out, "ran " + command);
  return {};
}

Outcome TestTree::Run(const std::vector<std::string>& words) {
  std::ostringstream out;
  std::ostringstream err;
  // The tree lives on between runs, but the calls must be those of this run alone.
  calls_.clear();
  last_status_ = Execute(*root_, words, Streams{out, err},
                         [this](Command& root, const std::vector<std::string>& w) {
                           AddCompletionStandIns(root, w, calls_);
                         });
  Outcome outcome{out.str(), err.str(), std::nullopt, calls_};
  // Stays without a value after a successful run, which tells success from a failure with an empty
  // message.
  if (!last_status_) outcome.error = last_status_.error().message();
  return outcome;
}

void AddCompletionStandIns(Command& root, const std::vector<std::string>& words,
                           std::vector<Call>& calls) {
  // Holds the caller's list by reference and is stored in the commands below, so the list must
  // live as long as they can be run.
  auto recorder = [&calls](RunContext& context, const std::vector<std::string>& args) {
    calls.push_back({context.command.Name(), "", args});
    return Status();
  };
  Command& complete = root.AddChild(Command::Make({
      .use = "__complete [command-line]",
      .short_description = "Request shell completion choices for the specified command-line",
      .run = recorder,
      .args = ArgRule::AtLeast(1),
      .hidden = true,
      .disable_flag_parsing = true,
      .disable_flags_in_use_line = true,
      .aliases = {"__completeNoDesc"},
  }));
  Result<Located> located = Locate(root, words);
  // The command has to be in the tree for Locate to find it, so it is added first and taken out
  // again unless the words lead to it. After the removal the reference must not be used.
  if (!located || located->command != &complete) (void)root.RemoveChild(complete);
  // An earlier run on the same tree may have added it already; a second one would list it twice.
  if (root.FindChild("completion") != nullptr) return;

  Command& completion = root.AddChild(Command::Make({
      .use = "completion",
      .short_description = "Generate the autocompletion script for the specified shell",
      .long_description =
          "Generate the autocompletion script for " + root.Name() + " for the specified shell.\n",
      .args = ArgRule::NoArgs(),
  }));
  // Both shells get the same flag, but the use line of bash leaves out "[flags]", so tests can see
  // both forms.
  for (const char* shell : {"bash", "zsh"}) {
    Command& child = completion.AddChild(Command::Make({
        .use = shell,
        .short_description = std::string("Generate the autocompletion script for ") + shell,
        .run = recorder,
        .args = ArgRule::NoArgs(),
        .disable_flags_in_use_line = std::string(shell) == "bash",
    }));
    child.flags().DefineOnOff("no-descriptions", "", false, "disable completion descriptions");
  }
}

}  // namespace diskwarden::cli::testing
