/*
 * Turns the sorted children or flags of a command into candidate lines, keeping those that the
 * user may still type and that begin with the word under completion.
 */
#include "cmd/cli/candidates.h"

namespace diskwarden::cli {

std::vector<Command*> CompletableChildren(Command& command) {
  std::vector<Command*> children;
  for (Command* child : command.SortedChildren()) {
    // IsAvailable is false for the generated help command, so it needs the second test.
    if (child->IsAvailable() || child->IsGeneratedHelp()) children.push_back(child);
  }
  return children;
}

std::vector<std::string> ChildCandidates(Command& command, std::string_view word) {
  std::vector<std::string> candidates;
  for (Command* child : CompletableChildren(command)) {
    if (!child->Name().starts_with(word)) continue;
    candidates.push_back(child->Name() + "\t" + child->options().short_description);
  }
  return candidates;
}

std::vector<std::string> FlagCandidates(const FlagSet& flags, std::string_view word,
                                        bool required_only) {
  std::vector<std::string> candidates;
  for (const Flag* flag : flags.Sorted()) {
    if (flag->hidden || flag->given || (required_only && !flag->required)) continue;
    // A flag can yield two lines: "size" with shorthand "s" gives --size and -s for the word "-",
    // but only --size for "--".
    std::vector<std::string> forms = {"--" + flag->name};
    if (!flag->shorthand.empty()) forms.push_back("-" + flag->shorthand);
    for (const std::string& form : forms) {
      if (form.starts_with(word)) candidates.push_back(form + "\t" + flag->usage);
    }
  }
  return candidates;
}

}  // namespace diskwarden::cli
