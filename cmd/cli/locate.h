// Locating the command that the command-line words name, before any flag is parsed.
#pragma once

#include <string>
#include <vector>

#include "cmd/cli/command.h"
#include "internal/utils/result.h"

namespace diskwarden::cli {

// The indexes of the command words among `words`, as seen by `command`: the scan stops at
// "--"; a flag word ("--name", or "-n" of two characters, without "=") takes the next word
// as its value unless the flag is known to `command` with a no-value default, and the scan
// ends when at most one word follows it; other words that are empty or begin with "-" are
// passed over.
std::vector<size_t> CommandWordIndexes(const Command& command,
                                       const std::vector<std::string>& words);
std::vector<std::string> CommandWords(const Command& command,
                                      const std::vector<std::string>& words);

struct Located {
  Command* command;
  std::vector<std::string> words;  // the words left once the command words were taken out
};

// Walks down from `root` while the first command word names a child (by whole name or
// alias), taking each such word out of the words. A root with children that is reached with
// a command word left, and that has no argument rule, fails with
// "unknown command %q for %q" followed by the suggestion text.
Result<Located> Locate(Command& root, const std::vector<std::string>& words);

}  // namespace diskwarden::cli
