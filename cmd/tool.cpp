/*
 * Builds the tree, executes the words once and turns the resulting Status into an exit status.
 */
#include "cmd/tool.h"

#include "cmd/cli/completion_command.h"
#include "cmd/cli/execute.h"

namespace diskwarden::cmd {

int RunTool(const std::vector<std::string>& words, const KeyOperations& ops, const Env& env,
            const cli::Streams& streams) {
  auto root = BuildRootCommand(ops);
  Status status = cli::Execute(*root, words, streams, cli::CompletionHook(env));
  if (!status) {
    // Flushed before the error text goes to the other stream, so that what is already on the error
    // stream comes out first when both share a terminal.
    streams.err.flush();
    cli::Write(streams.out, status.error().message() + "\n");
    streams.out.flush();
    return 1;
  }
  streams.out.flush();
  return 0;
}

}  // namespace diskwarden::cmd
