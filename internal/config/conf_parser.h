// Turns the text of a configuration file into a record. The only user of the TOML library.
#pragma once

#include <string_view>

#include "internal/config/config.h"
#include "internal/utils/result.h"

namespace diskwarden::config {

// Parses TOML 1.0 plus the 1.1 inline-table, escape and time additions (bare keys stay
// ASCII) and fills the fields from the top-level keys: exact name first, then the name
// without regard to letter case. Everything else is checked for syntax and ignored.
// Errors carry the description alone, "line L, column C: ...", naming the key when a known
// key has a value of the wrong type; two keys that name the same field are refused too.
Result<VaultDmcryptConf> ParseVaultDmcryptConf(std::string_view text);

}  // namespace diskwarden::config
