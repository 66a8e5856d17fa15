// Suggestions for a mistyped command word.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/cli/command.h"

namespace diskwarden::cli {

// The Levenshtein distance over bytes.
size_t EditDistance(std::string_view a, std::string_view b);

// The names of the available children of `command`, in the child list's current order, that
// lie within an edit distance of 2 of `word` or begin with it, both compared in lower case.
std::vector<std::string> Suggestions(const Command& command, std::string_view word);

// "\n\nDid you mean this?\n" and "\t<name>\n" per suggestion; empty without suggestions.
std::string SuggestionText(const Command& command, std::string_view word);

}  // namespace diskwarden::cli
