/*
 * Turns a mistyped command word into a "Did you mean this?" text. SuggestionText formats the names
 * that Suggestions picks from a command's children, using EditDistance for typing slips and a
 * prefix test for words cut short.
 */
#include "cmd/cli/suggest.h"

#include <algorithm>
#include <numeric>

namespace diskwarden::cli {
namespace {

constexpr size_t kMaxSuggestionDistance = 2;

// Changes ASCII letters only, whatever the locale; bytes of longer characters pass through.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

size_t EditDistance(std::string_view a, std::string_view b) {
  // One row of the table at a time: row[j] is the distance between a[0..i) and b[0..j).
  std::vector<size_t> row(b.size() + 1);
  // The row for an empty a: reaching the first j bytes of b takes j insertions.
  std::iota(row.begin(), row.end(), size_t{0});
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // Saved before row[j] is overwritten, since the next column needs it as its diagonal.
      size_t above = row[j];
      size_t replace = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, replace});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::vector<std::string> Suggestions(const Command& command, std::string_view word) {
  std::string typed = lower(word);
  std::vector<std::string> names;
  for (const Command* child : command.Children()) {
    if (!child->IsAvailable()) continue;
    std::string name = child->Name();
    std::string lowered = lower(name);
    // The prefix test catches what distance misses: "get" is 9 edits from "get-key-info". An empty
    // word is a prefix of every name.
    if (EditDistance(typed, lowered) <= kMaxSuggestionDistance || lowered.starts_with(typed)) {
      names.push_back(std::move(name));
    }
  }
  return names;
}

std::string SuggestionText(const Command& command, std::string_view word) {
  std::vector<std::string> names = Suggestions(command, word);
  if (names.empty()) return "";
  std::string text = "\n\nDid you mean this?\n";
  for (const std::string& name : names) text += "\t" + name + "\n";
  return text;
}

}  // namespace diskwarden::cli
