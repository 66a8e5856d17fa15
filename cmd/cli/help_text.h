// Help and usage texts of a command, and the flag lines inside them.
#pragma once

#include <string>

#include "cmd/cli/command.h"
#include "cmd/cli/flag.h"

namespace diskwarden::cli {

// The description (long, else short) without trailing white space and an empty line, then the
// usage text when the command is runnable or has children. Sorts the child list.
std::string HelpText(Command& command);

// "Usage:", the use line, "[command]" line, aliases, available commands, flags and the closing
// "Use ... --help" line, ending in one newline. Sorts the child list.
std::string UsageText(Command& command);

// One line per visible flag in name order: the flag column ("  -n, --name string" or
// "      --no-descriptions"), padded so that all usage texts start three blanks after the
// longest column. Every line ends in a newline.
std::string FlagLines(const FlagSet& flags);

}  // namespace diskwarden::cli
