/*
 * Finds the command that a list of words names before flags are parsed, so flags are told from
 * command words by their shape and by what the current command knows. Locate repeats one step:
 * CommandWordIndexes scans the words as the current command sees them, the first hit is looked up
 * among its children, and a match is taken out and becomes the current command. Each step scans
 * anew, since the child may know other flags than its parent.
 */
#include "cmd/cli/locate.h"

#include "cmd/cli/suggest.h"
#include "internal/utils/quote.h"

namespace diskwarden::cli {
namespace {

// Whether a flag word takes the following word as its value while locating. Only flags the
// command already knows with a no-value default stand alone.
bool takesValue(const Command& command, const std::string& word) {
  if (word.find('=') != std::string::npos) return false;
  // A bare "--" would pass for an unknown flag here, so the caller must end its scan before
  // asking.
  if (word.starts_with("--")) {
    const Flag* flag = command.flags().Lookup(std::string_view(word).substr(2));
    return flag == nullptr || !flag->no_value_default;
  }
  if (word.size() < 2 || word[0] != '-') return false;
  // A dash and exactly one character, which may take several bytes.
  std::string_view name = std::string_view(word).substr(1);
  char32_t c = 0;
  bool valid = false;
  // More than one character, as in -xy, is a group of short names and takes no value here.
  if (static_cast<size_t>(DecodeUtf8(name, c, valid)) != name.size()) return false;
  const Flag* flag = command.flags().LookupShort(name);
  return flag == nullptr || !flag->no_value_default;
}

}  // namespace

std::vector<size_t> CommandWordIndexes(const Command& command,
                                       const std::vector<std::string>& words) {
  std::vector<size_t> indexes;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") break;
    if (takesValue(command, word)) {
      // A single word left can only be the flag's value, so no command word can follow.
      if (words.size() - i - 1 <= 1) break;
      ++i;
      continue;
    }
    if (!word.empty() && word[0] != '-') indexes.push_back(i);
  }
  return indexes;
}

std::vector<std::string> CommandWords(const Command& command,
                                      const std::vector<std::string>& words) {
  std::vector<std::string> found;
  for (size_t i : CommandWordIndexes(command, words)) found.push_back(words[i]);
  return found;
}

Result<Located> Locate(Command& root, const std::vector<std::string>& words) {
  Located located{&root, words};
  for (;;) {
    std::vector<size_t> indexes = CommandWordIndexes(*located.command, located.words);
    if (indexes.empty()) break;
    Command* child = located.command->FindChild(located.words[indexes[0]]);
    if (child == nullptr) break;
    // Erased by index, not by value: in "-n get-key get-key" the first get-key is the flag's value
    // and must stay.
    located.words.erase(located.words.begin() + static_cast<ptrdiff_t>(indexes[0]));
    located.command = child;
  }

  const Command& found = *located.command;
  if (found.options().args.kind != ArgRule::Kind::kNotSet) return located;
  if (found.Parent() != nullptr || !found.HasChildren()) return located;
  std::vector<std::string> left = CommandWords(found, located.words);
  if (left.empty()) return located;
  return Error("unknown command " + Quote(left[0]) + " for " + Quote(found.CommandPath()) +
               SuggestionText(found, left[0]));
}

}  // namespace diskwarden::cli
