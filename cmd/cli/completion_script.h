// The completion scripts the `completion` commands write, one per shell. Each registers
// completion for the program `name`, runs the program as typed with `request` ("__complete"
// or "__completeNoDesc") and the words up to the cursor, and turns the answer into the
// shell's completion.
#pragma once

#include <string>
#include <string_view>

namespace diskwarden::cli {

// The script of `shell` (a name in completion/shells.cmake); empty for a shell without one.
std::string CompletionScript(std::string_view shell, std::string_view name,
                             std::string_view request);

std::string BashCompletionScript(std::string_view name, std::string_view request);
std::string ZshCompletionScript(std::string_view name, std::string_view request);
std::string FishCompletionScript(std::string_view name, std::string_view request);
std::string PowerShellCompletionScript(std::string_view name, std::string_view request);

// Replaces each "@KEY@" of `script` with the value for KEY: NAME (the program's name),
// IDENT (the name as an identifier: characters other than letters, digits and "_" made "_"),
// REQUEST, ACTIVE_HELP (the program's active-help variable) and GENERAL_ACTIVE_HELP.
std::string FillScript(std::string_view script, std::string_view name, std::string_view request);

}  // namespace diskwarden::cli
