// What completion reads from the environment: the per-program variables, formed from the
// root command's name, with the general ones beside them, and the debug file.
#pragma once

#include <string>
#include <string_view>

#include "internal/utils/env.h"

namespace diskwarden::cli {

// The prefix of the variables that every program built on this layer shares; the
// per-program variable wins where both apply.
inline constexpr std::string_view kGeneralEnvPrefix = "COMMAND_LINE";
inline constexpr std::string_view kDescriptionsSuffix = "COMPLETION_DESCRIPTIONS";
inline constexpr std::string_view kActiveHelpSuffix = "ACTIVE_HELP";
inline constexpr std::string_view kDebugFileVariable = "BASH_COMP_DEBUG_FILE";

// The root name upper-cased, every character other than A-Z, 0-9 and "_" made "_", then "_"
// and the suffix: "DISKWARDEN_ACTIVE_HELP".
std::string ProgramEnvName(std::string_view root_name, std::string_view suffix);
// The general prefix, "_" and the suffix.
std::string GeneralEnvName(std::string_view suffix);

// Descriptions are off when the program's variable (or, when that is empty or unset, the
// general one) holds a false value ("0", "f", "F", "false", "FALSE", "False").
bool DescriptionsWanted(const Env& env, std::string_view root_name);

// Hints are off when the general variable holds "0", else when the program's variable does.
bool ActiveHelpWanted(const Env& env, std::string_view root_name);

// Appends `line` to the file named by BASH_COMP_DEBUG_FILE when that is set and not empty,
// creating the file as rw-r--r-- (less what the umask takes away). A file that cannot be
// opened or written is passed over in silence.
void AppendDebugLine(const Env& env, std::string_view line);

}  // namespace diskwarden::cli
