/*
 * Turns a directive bit mask into readable text by matching it against a table of bits and names.
 */
#include "cmd/cli/directive.h"

#include <utility>

namespace diskwarden::cli {

std::string DirectiveNames(unsigned directive) {
  // A value past the limit is refused whole, so 68 does not list its bit 4.
  if (directive >= kDirectiveLimit) {
    return "ERROR: unexpected ShellCompDirective value: " + std::to_string(directive);
  }
  static constexpr std::pair<unsigned, const char*> kNames[] = {
      {kDirectiveError, "ShellCompDirectiveError"},
      {kDirectiveNoSpace, "ShellCompDirectiveNoSpace"},
      {kDirectiveNoFileComp, "ShellCompDirectiveNoFileComp"},
      {kDirectiveFilterFileExt, "ShellCompDirectiveFilterFileExt"},
      {kDirectiveFilterDirs, "ShellCompDirectiveFilterDirs"},
      {kDirectiveKeepOrder, "ShellCompDirectiveKeepOrder"},
  };
  std::string names;
  // Table order sets the output order: 6 gives "ShellCompDirectiveNoSpace,
  // ShellCompDirectiveNoFileComp".
  for (const auto& [bit, name] : kNames) {
    if ((directive & bit) == 0) continue;
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names.empty() ? "ShellCompDirectiveDefault" : names;
}

}  // namespace diskwarden::cli
