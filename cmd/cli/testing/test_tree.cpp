/*
 * Builds a small command tree and turns one execution of it into a value that a test can compare.
 * The constructor hangs the subcommands under the root, and their run actions lead back into
 * record, which notes the call and then fails or writes a line. Run executes the tree on string
 * streams and gathers texts, error and calls. Failures set beforehand stay in force across runs,
 * while the calls start afresh.
 */
#include "cmd/cli/testing/test_tree.h"

#include "cmd/cli/completion_command.h"
#include "cmd/cli/streams.h"

namespace diskwarden::test {

using cli::Command;
using cli::CompletionHook;
using cli::Execute;
using cli::RunContext;
using cli::Streams;
using cli::Write;

std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) text.append(line).append("\n");
  return text;
}

TestTree::TestTree()
    : root_(Command::Make({.use = "diskwarden",
                           .short_description = "Vault dmcrypt encryption key management tool"})) {
  root_->AddChild(subcommand(
      "get-key", "Retrieve a dmcrypt key, generating first if it does not exist.", false));
  root_->AddChild(subcommand("rotate-key", "Rotate an existing key", true));
  root_->AddChild(subcommand("delete-key", "Delete a dmcrypt key in vault", false));
  root_->AddChild(subcommand("get-key-info", "Get key info", false));
}

// The run action captures this, so the TestTree must stay at its address for as long as its
// commands can run. Usage is silenced exactly when errors are not: with true, a failure leaves the
// usage shown, with false the error line.
std::unique_ptr<Command> TestTree::subcommand(std::string use, std::string short_description,
                                              bool silence_errors) {
  auto command = Command::Make({
      .use = std::move(use),
      .short_description = std::move(short_description),
      .run = [this](RunContext& c, const std::vector<std::string>& a) { return record(c, a); },
      .silence_errors = silence_errors,
      .silence_usage = !silence_errors,
  });
  command->flags().DefineText("name", "n", "", "The dmcrypt key name");
  Status marked = command->flags().MarkRequired("name");
  (void)marked;
  return command;
}

Status TestTree::record(RunContext& context, const std::vector<std::string>& args) {
  const std::string command = context.command.Name();
  Result<std::string> name = context.command.flags().Value("name");
  // Recorded before the failure lookup, so a run that is made to fail still shows up among the
  // calls.
  calls_.push_back({command, name.ok() ? *name : "", args});
  if (auto it = failures_.find(command); it != failures_.end()) return it->second;
  Write(context.out, "ran " + command);
  return {};
}

TreeOutcome TestTree::Run(const std::vector<std::string>& words) {
  std::ostringstream out;
  std::ostringstream err;
  calls_.clear();
  last_status_ = Execute(*root_, words, Streams{out, err}, CompletionHook(env_));
  TreeOutcome outcome{out.str(), err.str(), std::nullopt, calls_};
  // Stays nullopt after a success, which keeps "no error" apart from an error with an empty
  // message.
  if (!last_status_) outcome.error = last_status_.error().message();
  return outcome;
}

}  // namespace diskwarden::test
