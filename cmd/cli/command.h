// A node of the command tree: what the command is called, how it describes itself, what it
// runs, its flags and its place among its parent and children.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/cli/flag.h"
#include "internal/utils/result.h"

namespace diskwarden::cli {

class Command;

// Handed to a run action: the command that runs and the streams it may write to.
struct RunContext {
  Command& command;
  std::ostream& out;
  std::ostream& err;
};

// Runs the command with its positional words; an error is a failure of the command and is
// handed back to the caller of Execute unchanged.
using RunAction = std::function<Status(RunContext& context, const std::vector<std::string>& args)>;

// What a command's own completion offers for a positional word under completion: candidates
// ("value" or "value\tdescription") and the directive bits of cmd/cli/directive.h.
struct CompletionChoices {
  std::vector<std::string> candidates;
  unsigned directive = 0;
};

// Offers candidates for `word`, given the positional words already on the command line.
using CompleteAction = std::function<CompletionChoices(
    Command& command, const std::vector<std::string>& args, std::string_view word)>;

// Which positional words a command accepts.
struct ArgRule {
  enum class Kind { kNotSet, kNoArgs, kAtLeast };
  Kind kind = Kind::kNotSet;
  size_t minimum = 0;

  // Fails with "unknown command %q for %q" (first word, command path).
  static ArgRule NoArgs() { return {Kind::kNoArgs, 0}; }
  // Fails with "requires at least %d arg(s), only received %d".
  static ArgRule AtLeast(size_t n) { return {Kind::kAtLeast, n}; }
};

struct CommandOptions {
  std::string use = {};  // name, optionally a blank and an argument synopsis: "help [command]"
  std::string short_description = {};
  std::string long_description = {};
  RunAction run = {};           // empty for a command that only groups others
  ArgRule args = {};            // NotSet: any words, and the root's unknown-command test applies
  bool silence_errors = false;  // a failure writes no "Error:" line
  bool silence_usage = false;   // a failure writes no usage text
  bool hidden = false;          // left out of command lists, suggestions and completion
  bool disable_flag_parsing = false;       // words reach the run action untouched
  bool disable_flags_in_use_line = false;  // the usage line gets no " [flags]"
  std::vector<std::string> aliases = {};
  CompleteAction complete = {};  // the command's own completion of positional words
};

class Command {
 public:
  explicit Command(CommandOptions options) : options_(std::move(options)) {}
  static std::unique_ptr<Command> Make(CommandOptions options) {
    return std::make_unique<Command>(std::move(options));
  }
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  const CommandOptions& options() const { return options_; }
  CommandOptions& options() { return options_; }
  FlagSet& flags() { return flags_; }
  const FlagSet& flags() const { return flags_; }

  // The text of the use line before its first blank.
  std::string Name() const;
  bool HasAlias(std::string_view word) const;
  bool Runnable() const { return static_cast<bool>(options_.run); }

  Command* Parent() const { return parent_; }
  Command& Root();
  // The names from the root down to this command, joined by blanks.
  std::string CommandPath() const;
  // The parent's command path, a blank and the use line; then " [flags]" when the command has
  // a visible flag, the switch allows it and the use line holds no "[flags]" yet.
  std::string UseLine() const;

  // Appends a child and returns it.
  Command& AddChild(std::unique_ptr<Command> child);
  // Takes a child out of the list and hands it back; nullptr when it is not a child.
  std::unique_ptr<Command> RemoveChild(const Command& child);
  bool HasChildren() const { return !children_.empty(); }
  // The children in the list's current order: the order of adding until a display sorted them.
  std::vector<Command*> Children() const;
  // The children sorted by name in byte order; the list then stays sorted until a child is
  // added.
  std::vector<Command*> SortedChildren();
  // The child whose name or one of whose aliases is exactly `word`; nullptr if none.
  Command* FindChild(std::string_view word) const;
  // The width of child names in command lists: the longest child name, at least 11.
  size_t NamePadding() const;

  // Not hidden, not the generated help command, and either runnable or with an available
  // child.
  bool IsAvailable() const;
  bool HasAvailableChildren() const;

  // The generated `help` command is marked so that it is listed but never counts as available.
  void MarkGeneratedHelp() { generated_help_ = true; }
  bool IsGeneratedHelp() const { return generated_help_; }

  // Adds --help/-h ("help for <name>") unless the command already has a flag named "help".
  void EnsureHelpFlag();
  // Parses the words with the command's flags and returns the positional words; with flag
  // parsing off the words come back untouched. Passes the parser's error on unchanged.
  Result<std::vector<std::string>> ParseFlags(const std::vector<std::string>& words);
  // Applies the argument rule to the positional words.
  Status CheckArgs(const std::vector<std::string>& args) const;

 private:
  CommandOptions options_;
  FlagSet flags_;
  std::vector<std::unique_ptr<Command>> children_;
  Command* parent_ = nullptr;
  bool children_sorted_ = false;
  bool generated_help_ = false;
};

}  // namespace diskwarden::cli
