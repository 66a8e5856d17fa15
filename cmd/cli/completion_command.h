// The generated shell-completion commands: `completion` with one command per shell that
// writes its script, and the hidden `__complete` request command (alias `__completeNoDesc`)
// that answers the scripts.
#pragma once

#include <string>
#include <vector>

#include "cmd/cli/command.h"
#include "cmd/cli/execute.h"
#include "internal/utils/env.h"

namespace diskwarden::cli {

// Adds `__complete` as the root's last child only when `words` locate it, then `completion`
// with `bash`, `zsh`, `fish` and `powershell` unless the root already has a child of that name
// or alias. A root with no command of its own keeps `completion` only when the words ask for
// it. `env` is read by the request command and must outlive the run.
void AddCompletionCommands(Command& root, const std::vector<std::string>& words, const Env& env);

// AddCompletionCommands as a hook for Execute.
TreeHook CompletionHook(const Env& env);

}  // namespace diskwarden::cli
