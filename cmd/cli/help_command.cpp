#include "cmd/cli/help_command.h"

#include "cmd/cli/candidates.h"
#include "cmd/cli/directive.h"
#include "cmd/cli/help_text.h"
#include "cmd/cli/locate.h"
#include "cmd/cli/streams.h"
#include "internal/utils/quote.h"

namespace diskwarden::cli {
namespace {

// Shows the help text of the command that the words locate from the root. Words that locate
// nothing are no failure: the topic is reported with the root's usage text on the error
// stream.
Status runHelp(RunContext& context, const std::vector<std::string>& args) {
  Command& root = context.command.Root();
  Result<Located> located = Locate(root, args);
  if (!located) {
    Write(context.err, "Unknown help topic " + QuoteList(args) + "\n");
    Write(context.err, UsageText(root));
    return {};
  }
  located->command->EnsureHelpFlag();
  Write(context.out, HelpText(*located->command));
  return {};
}

// Completes the command path after `help`: the children of the command that the words so far
// locate; nothing when they locate none. Never falls back to file names.
CompletionChoices completeHelp(Command& help, const std::vector<std::string>& args,
                               std::string_view word) {
  Result<Located> located = Locate(help.Root(), args);
  if (!located) return {{}, kDirectiveNoFileComp};
  return {ChildCandidates(*located->command, word), kDirectiveNoFileComp};
}

std::unique_ptr<Command> makeHelpCommand(const Command& root) {
  auto help = Command::Make({
      .use = "help [command]",
      .short_description = "Help about any command",
      .long_description = "Help provides help for any command in the application.\n"
                          "Simply type " +
                          root.Name() + " help [path to command] for full details.",
      .run = runHelp,
      .complete = completeHelp,
  });
  help->MarkGeneratedHelp();
  return help;
}

}  // namespace

Command* AddHelpCommand(Command& root) {
  if (!root.HasChildren()) return nullptr;
  std::unique_ptr<Command> help;
  for (Command* child : root.Children()) {
    if (child->IsGeneratedHelp()) help = root.RemoveChild(*child);
  }
  if (help == nullptr) help = makeHelpCommand(root);
  return &root.AddChild(std::move(help));
}

}  // namespace diskwarden::cli
