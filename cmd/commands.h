// The tool's subcommands: each builder returns a new, fully set up node.
#pragma once

#include <memory>

#include "cmd/cli/command.h"

namespace diskwarden::cmd {

std::unique_ptr<cli::Command> BuildGetKeyCommand();
std::unique_ptr<cli::Command> BuildRotateKeyCommand();
std::unique_ptr<cli::Command> BuildDeleteKeyCommand();
std::unique_ptr<cli::Command> BuildGetKeyInfoCommand();

// The root with its four subcommands, in the order the tool adds them.
std::unique_ptr<cli::Command> BuildRootCommand();

}  // namespace diskwarden::cmd
