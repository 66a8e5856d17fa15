// The generated `help` command: "help [command]" shows the help text of a command path.
#pragma once

#include "cmd/cli/command.h"

namespace diskwarden::cli {

// Adds the generated `help` command as the last child of a root that has children; a help
// command added by an earlier call is moved to the end again. Returns it, or nullptr when the
// root has no children.
Command* AddHelpCommand(Command& root);

}  // namespace diskwarden::cli
