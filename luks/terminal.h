// Asking the terminal on standard input for an existing passphrase, with echo off.
#pragma once

#include <string_view>

#include "internal/utils/result.h"

namespace diskwarden::luks {

// Writes `prompt` on standard error, reads one line from standard input without echoing it
// and returns it without its line feed. Errors: "cannot read a passphrase from the terminal".
Result<std::string> AskPassphrase(std::string_view prompt);

}  // namespace diskwarden::luks
