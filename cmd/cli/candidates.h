// Candidate lines of a completion answer for command names and flag names: the value, a tab
// and a description.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/cli/command.h"

namespace diskwarden::cli {

// The commands a user may type below `command`: the children, in name order, that are
// available or are the generated `help` command. Sorts the child list.
std::vector<Command*> CompletableChildren(Command& command);

// "name\tshort description" for each completable child whose name begins with `word`.
std::vector<std::string> ChildCandidates(Command& command, std::string_view word);

// "--long\tusage" and "-s\tusage" for each visible flag of `flags` in name order that was not
// given and passes the filter, each form only when it begins with `word`. With
// `required_only` only required flags pass.
std::vector<std::string> FlagCandidates(const FlagSet& flags, std::string_view word,
                                        bool required_only);

}  // namespace diskwarden::cli
