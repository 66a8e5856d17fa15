// Letter-case-blind comparison of a TOML key with one of our (lower-case ASCII) key names.
#pragma once

#include <string_view>

namespace diskwarden::config {

// True when `key` equals `name` under Unicode simple case folding. `name` must be lower-case
// ASCII; then the only characters that can match are its own letters in either case, plus
// U+212A KELVIN SIGN (folds to k) and U+017F LATIN SMALL LETTER LONG S (folds to s).
bool FoldEquals(std::string_view key, std::string_view name);

}  // namespace diskwarden::config
