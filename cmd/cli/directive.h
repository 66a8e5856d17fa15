// Completion directives: the bits a completion answer ends with, telling the shell script how
// to treat the candidates.
#pragma once

#include <string>

namespace diskwarden::cli {

enum Directive : unsigned {
  kDirectiveDefault = 0,        // the shell may fall back to completing file names
  kDirectiveError = 1,          // complete nothing
  kDirectiveNoSpace = 2,        // no blank after an inserted candidate
  kDirectiveNoFileComp = 4,     // no fallback to file names
  kDirectiveFilterFileExt = 8,  // the candidates are file extensions to filter file names by
  kDirectiveFilterDirs = 16,    // directory names only, inside the first candidate if any
  kDirectiveKeepOrder = 32,     // keep the candidates' order
  kDirectiveLimit = 64,         // every valid directive lies below
};

// The names of the set bits joined by ", " ("ShellCompDirectiveDefault" when none is set), or
// "ERROR: unexpected ShellCompDirective value: %d" for a value of kDirectiveLimit or more.
std::string DirectiveNames(unsigned directive);

}  // namespace diskwarden::cli
