/*
 * Makes a command node that takes a required key name, runs one key operation and writes its text.
 * The node owns the platform maker and the action, and calls them only when it runs. Errors go
 * back to the caller as a Status.
 */
#include "cmd/key_command.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "cmd/cli/streams.h"
#include "internal/utils/interrupt.h"

namespace diskwarden::cmd {

std::unique_ptr<cli::Command> MakeKeyCommand(KeyCommandSpec spec,
                                             std::function<Platform()> make_platform,
                                             KeyAction action) {
  cli::CommandOptions options;
  options.use = std::move(spec.use);
  options.short_description = std::move(spec.short_description);
  options.silence_errors = spec.silence_errors;
  options.silence_usage = spec.silence_usage;
  options.run = [make_platform = std::move(make_platform), action = std::move(action)](
                    cli::RunContext& run, const std::vector<std::string>&) -> Status {
    Result<std::string> name = run.command.flags().Value("name");
    if (!name) return name.error();
    // Only a starting value, needed because the result must outlive the inner block; the action's
    // result replaces it.
    Result<std::string> text = Error("interrupted");
    {
      // Only while the operation runs: a signal stops it, its token is revoked, and the
      // process ends by that signal without printing anything. Default actions elsewhere.
      InterruptCatcher catcher;
      // The platform is a temporary of this statement, so it is destroyed before the interrupt
      // check below.
      text = action(*name, make_platform());
      InterruptCatcher::EndIfInterrupted();
    }
    if (!text) return text.error();
    return cli::WriteResult(run.out, kStandardOutput, *text);
  };
  auto command = cli::Command::Make(std::move(options));
  command->flags().DefineText("name", "n", "", "The dmcrypt key name");
  // Must follow DefineText, which creates the flag. A failure here ends the process with status 1
  // while the tree is still being built.
  if (Status marked = command->flags().MarkRequired("name"); !marked) {
    const std::string& text = marked.error().message();
    (void)!::write(STDOUT_FILENO, text.data(), text.size());
    std::exit(1);
  }
  return command;
}

}  // namespace diskwarden::cmd
