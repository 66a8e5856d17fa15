// The completion script templates, one per shell, as they are in cmd/cli/completion/ (the
// build embeds them). Each holds "@KEY@" marks that FillScript replaces. The bash one works
// with the bash-completion package and without it; the zsh one both when autoloaded from
// $fpath as _@IDENT@ and when sourced.
#pragma once

#include <string_view>

namespace diskwarden::cli {

extern const std::string_view kBashCompletionTemplate;
extern const std::string_view kZshCompletionTemplate;
extern const std::string_view kFishCompletionTemplate;
extern const std::string_view kPowerShellCompletionTemplate;

}  // namespace diskwarden::cli
