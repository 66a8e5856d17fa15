/*
 * Runs a command line against a command tree in a fixed order: extra commands join the tree, one
 * command is located, its flags are parsed, and then it shows help or passes its checks and runs.
 * Failures after locating share one reporter, while a failed locate prints a hint in place of the
 * usage text.
 */
#include "cmd/cli/execute.h"

#include "cmd/cli/help_command.h"
#include "cmd/cli/help_text.h"
#include "cmd/cli/locate.h"

namespace diskwarden::cli {
namespace {

// A switch set on either the command or the root is enough to silence its part.
Status reportFailure(Command& command, const Error& error, const Streams& streams) {
  const CommandOptions& own = command.options();
  const CommandOptions& root = command.Root().options();
  if (!own.silence_errors && !root.silence_errors) {
    Write(streams.err, "Error: " + error.message() + "\n");
  }
  if (!own.silence_usage && !root.silence_usage) {
    Write(streams.err, UsageText(command) + "\n");
  }
  return error;
}

bool helpRequested(const Command& command) {
  Result<bool> help = command.flags().OnOffValue("help");
  return help.ok() && *help;
}

Status runLocated(Command& command, const std::vector<std::string>& words, const Streams& streams) {
  // The help flag has to be defined before parsing, which refuses unknown flags.
  command.EnsureHelpFlag();
  // A parse error wins over help: "get-key --help --name" fails for the missing value.
  Result<std::vector<std::string>> args = command.ParseFlags(words);
  if (!args) return reportFailure(command, args.error(), streams);
  // Help comes before every check, so "--help" works without the required flags.
  if (helpRequested(command) || !command.Runnable()) {
    Write(streams.out, HelpText(command));
    return {};
  }
  if (Status s = command.CheckArgs(*args); !s) return reportFailure(command, s.error(), streams);
  if (Status s = command.flags().CheckRequired(); !s) {
    return reportFailure(command, s.error(), streams);
  }
  RunContext context{command, streams.out, streams.err};
  if (Status s = command.options().run(context, *args); !s) {
    return reportFailure(command, s.error(), streams);
  }
  return {};
}

}  // namespace

Status Execute(Command& root, const std::vector<std::string>& words, const Streams& streams,
               const TreeHook& add_commands) {
  Command& top = root.Root();
  // Both additions come before Locate, which could not find their commands otherwise.
  AddHelpCommand(top);
  if (add_commands) add_commands(top, words);

  Result<Located> located = Locate(top, words);
  if (!located) {
    // Only the root fails to locate, and it reports without its usage text.
    if (!top.options().silence_errors) {
      Write(streams.err, "Error: " + located.error().message() + "\n");
      Write(streams.err, "Run '" + top.CommandPath() + " --help' for usage.\n");
    }
    return located.error();
  }
  return runLocated(*located->command, located->words, streams);
}

}  // namespace diskwarden::cli
