// The completion script templates, one per shell, as they are in cmd/cli/completion/ (the
// build embeds them from the list in shells.cmake there). Each holds "@KEY@" marks that
// FillScript replaces. The bash one works with the bash-completion package and without it; the
// zsh one both when autoloaded from $fpath as _@IDENT@ and when sourced.
#pragma once

#include <span>
#include <string_view>

namespace diskwarden::cli {

struct CompletionTemplate {
  std::string_view shell;
  std::string_view text;
};

// Every embedded template, in the order of the list.
std::span<const CompletionTemplate> CompletionTemplates();

}  // namespace diskwarden::cli
