// Executing a command tree with the words of the command line: locate one command, parse its
// flags, show help or run it, and report a failure by the command's switches.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cmd/cli/command.h"
#include "cmd/cli/streams.h"
#include "internal/utils/result.h"

namespace diskwarden::cli {

// Called once the `help` command is in place and before the command is located, with the
// root and all words: the place where generated commands (shell completion) join the tree.
using TreeHook = std::function<void(Command& root, const std::vector<std::string>& words)>;

// Runs exactly one command of the tree that holds `root`. Help texts shown on request (and
// for a command without a run action) go to `streams.out` and count as success. A failure is
// reported on `streams.err` ("Error:" line, usage text, or the unknown-command hint, as the
// failing command's and the root's silence switches allow) and its error, a run action's
// included, is handed back unchanged.
Status Execute(Command& root, const std::vector<std::string>& words, const Streams& streams,
               const TreeHook& add_commands = nullptr);

}  // namespace diskwarden::cli
