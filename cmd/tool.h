// One run of the tool once the process is set up: the command tree over the given key
// operations, the words after the program name, the streams and the environment (for completion
// requests).
#pragma once

#include <string>
#include <vector>

#include "cmd/cli/streams.h"
#include "cmd/commands.h"
#include "internal/utils/env.h"

namespace diskwarden::cmd {

// The exit status: 0 after success and after a help text shown on request, 1 after every
// failure, whose error text is then written once more on `streams.out`.
int RunTool(const std::vector<std::string>& words, const KeyOperations& ops, const Env& env,
            const cli::Streams& streams);

}  // namespace diskwarden::cmd
