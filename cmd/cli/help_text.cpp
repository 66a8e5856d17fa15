/*
 * Builds the help and usage texts of a command as strings; nothing here prints. HelpText puts the
 * description ahead of UsageText, which embeds FlagLines, so a change to the flag columns shows in
 * both. After the "Usage:" heading a section is added only when it has content, and it brings its
 * own leading line breaks, so the final newline is added once at the end.
 */
#include "cmd/cli/help_text.h"

#include <algorithm>
#include <vector>

#include "internal/utils/quote.h"

namespace diskwarden::cli {
namespace {

std::string trimRight(std::string text) {
  size_t end = text.find_last_not_of(" \t\n\r\v\f");
  // Text of nothing but white space has no last character to keep and becomes empty.
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

std::string flagColumn(const Flag& flag) {
  // Six blanks take the place of "  -n, ", so long names line up with or without a short name.
  std::string column =
      flag.shorthand.empty() ? "      --" + flag.name : "  -" + flag.shorthand + ", --" + flag.name;
  if (flag.kind == FlagKind::kText) {
    column += " string";
    if (flag.no_value_default) column += "[=" + Quote(*flag.no_value_default) + "]";
  }
  return column;
}

// Defaults are shown only when they differ from the empty text or off.
std::string defaultNote(const Flag& flag) {
  if (flag.kind == FlagKind::kText) {
    return flag.default_value.empty() ? "" : " (default " + Quote(flag.default_value) + ")";
  }
  return flag.default_value == "true" ? " (default true)" : "";
}

}  // namespace

std::string FlagLines(const FlagSet& flags) {
  std::vector<std::pair<std::string, const Flag*>> columns;
  size_t widest = 0;
  for (const Flag* flag : flags.Sorted()) {
    // Skipped before measuring, so a hidden flag with a long name does not widen the column.
    if (flag->hidden) continue;
    columns.emplace_back(flagColumn(*flag), flag);
    widest = std::max(widest, columns.back().first.size());
  }
  std::string lines;
  for (const auto& [column, flag] : columns) {
    // The subtraction cannot wrap, because widest is the maximum over these same columns.
    lines += column + std::string(widest - column.size() + 3, ' ') + flag->usage +
             defaultNote(*flag) + "\n";
  }
  return lines;
}

std::string UsageText(Command& command) {
  const CommandOptions& options = command.options();
  const bool lists_children = command.HasAvailableChildren();
  std::string text = "Usage:";
  if (command.Runnable()) text += "\n  " + command.UseLine();
  if (lists_children) text += "\n  " + command.CommandPath() + " [command]";
  if (!options.aliases.empty()) {
    text += "\n\nAliases:\n  " + command.Name();
    for (const std::string& alias : options.aliases) text += ", " + alias;
  }
  if (lists_children) {
    text += "\n\nAvailable Commands:";
    const size_t width = command.NamePadding();
    for (const Command* child : command.SortedChildren()) {
      // A child named help is listed even when it does not count as available.
      if (!child->IsAvailable() && child->Name() != "help") continue;
      std::string name = child->Name();
      // Taking the larger size pads short names and never cuts a long one.
      name.resize(std::max(width, name.size()), ' ');
      text += "\n  " + name + " " + child->options().short_description;
    }
  }
  if (command.flags().HasVisible()) {
    // FlagLines ends in a newline; without the trim, the next section would be set off by two
    // empty lines instead of one.
    text += "\n\nFlags:\n" + trimRight(FlagLines(command.flags()));
  }
  if (lists_children) {
    text += "\n\nUse \"" + command.CommandPath() +
            " [command] --help\" for more information about a command.";
  }
  return text + "\n";
}

std::string HelpText(Command& command) {
  const CommandOptions& options = command.options();
  std::string description = trimRight(options.long_description.empty() ? options.short_description
                                                                       : options.long_description);
  std::string text;
  if (!description.empty()) text += description + "\n\n";
  if (command.Runnable() || command.HasChildren()) text += UsageText(command);
  return text;
}

}  // namespace diskwarden::cli
