/*
 * Turns the words typed so far into completion candidates plus a directive, then prints them.
 * AnswerCompletion splits off the last word, lets Locate find the command for the words before it,
 * and decides whether that last word is a flag's value, a flag name or a positional word. The
 * earlier words are parsed into the command's own flag set, which the later steps read to see what
 * was already given. WriteAnswer puts candidates and directive on one stream and diagnostics on
 * the other.
 */
#include "cmd/cli/complete_request.h"

#include <algorithm>

#include "cmd/cli/candidates.h"
#include "cmd/cli/completion_env.h"
#include "cmd/cli/directive.h"
#include "cmd/cli/locate.h"
#include "internal/utils/quote.h"

namespace diskwarden::cli {
namespace {

constexpr std::string_view kActiveHelpMarker = "_activeHelp_ ";

CompletionAnswer failed(std::string error) { return {{}, kDirectiveDefault, std::move(error)}; }

// The last UTF-8 character of `text`.
std::string lastCharacter(std::string_view text) {
  size_t start = text.size();
  // Steps back over UTF-8 continuation bytes (10xxxxxx): in "-é" the byte A9 is skipped and C3
  // ends the search. Empty text gives an empty string.
  while (start > 0) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  return std::string(text.substr(start));
}

// Whether the word under completion is a flag's value, and which flag that is.
struct FlagValue {
  bool wanted = false;
  const Flag* flag = nullptr;        // nullptr with `wanted` when the command lacks the flag
  std::optional<std::string> error;  // the command lacks the flag
};

// A missing flag is reported in the result rather than as a failure, because AnswerCompletion
// ignores this error when the word stands after "--".
FlagValue lookupFlag(const Command& command, const std::string& name, bool long_name) {
  const Flag* flag = long_name ? command.flags().Lookup(name) : command.flags().LookupShort(name);
  if (flag != nullptr) return {true, flag, std::nullopt};
  return {true, nullptr,
          "Subcommand '" + command.Name() + "' does not support flag '" + name + "'"};
}

// "--name=va" and "-n=va" put the value after "=" under completion; a last preceding word
// "--name" or "-n" (not an on/off flag) makes the whole word a value and is dropped, unless
// the command lacks the flag.
FlagValue findFlagValue(const Command& command, std::vector<std::string>& before,
                        std::string& word) {
  if (word.starts_with("-")) {
    size_t eq = word.find('=');
    // A dash word without "=" is itself a flag name being typed, so the word before it is not
    // examined.
    if (eq == std::string::npos) return {};
    // For "--size=10" eq is 6, the name is "size" and the word becomes "10"; "-vn=5" takes the
    // last letter of the group, "n", and leaves "5".
    std::string name = word.starts_with("--") ? word.substr(2, eq - 2)
                                              : lastCharacter(std::string_view(word).substr(0, eq));
    bool long_name = word.starts_with("--");
    word.erase(0, eq + 1);
    return lookupFlag(command, name, long_name);
  }
  if (before.empty()) return {};
  const std::string& last = before.back();
  // The length tests keep a bare "--" and a lone "-" from passing as flags; "--" therefore stays
  // in `before`, where AnswerCompletion looks for it.
  const bool long_name = last.size() > 2 && last.starts_with("--");
  const bool short_group = last.size() > 1 && last[0] == '-' && last[1] != '-';
  if ((!long_name && !short_group) || last.find('=') != std::string::npos) return {};
  FlagValue found =
      lookupFlag(command, long_name ? last.substr(2) : lastCharacter(last), long_name);
  if (found.flag == nullptr) return found;
  if (found.flag->no_value_default) return {};
  // Left in place, the flag would reach ParseFlags as a last word with no value behind it.
  before.pop_back();
  return found;
}

bool anyGiven(const FlagSet& flags) {
  const std::vector<const Flag*> all = flags.Sorted();
  return std::any_of(all.begin(), all.end(), [](const Flag* f) { return f->given; });
}

bool helpRequested(const Command& command) {
  Result<bool> help = command.flags().OnOffValue("help");
  return help.ok() && *help;
}

void append(std::vector<std::string>& to, std::vector<std::string> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

CompletionAnswer completeFlagName(const Command& command, std::string_view word) {
  std::vector<std::string> candidates = FlagCandidates(command.flags(), word, true);
  // Missing required flags crowd out the rest: the optional ones appear only when no required flag
  // matches the word.
  if (candidates.empty()) candidates = FlagCandidates(command.flags(), word, false);
  unsigned directive = kDirectiveNoFileComp;
  if (candidates.size() == 1) {
    std::string_view form = candidates[0];
    form = form.substr(0, form.find('\t'));
    if (form.ends_with("=")) directive = kDirectiveNoSpace;
  }
  return {std::move(candidates), directive, std::nullopt};
}

// A positional word: the children when nothing but command words came before, the required
// flags not yet given (not after "--"), then the command's own completion.
CompletionAnswer completePositional(Command& command, const std::vector<std::string>& args,
                                    std::string_view word, bool after_dashes) {
  CompletionAnswer answer;
  if (args.empty() && !anyGiven(command.flags())) {
    // Set even if no child begins with `word`, so a mistyped command name still carries this
    // directive.
    if (!CompletableChildren(command).empty()) answer.directive = kDirectiveNoFileComp;
    answer.candidates = ChildCandidates(command, word);
  }
  // Flag forms start with "-", and dash words went to completeFlagName, so this adds lines only
  // for an empty word.
  if (!after_dashes) append(answer.candidates, FlagCandidates(command.flags(), word, true));
  if (command.options().complete) {
    CompletionChoices own = command.options().complete(command, args, word);
    append(answer.candidates, std::move(own.candidates));
    // The command's own directive replaces the one set for the children, whereas its candidates
    // are added to theirs.
    answer.directive = own.directive;
  }
  return answer;
}

std::string trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\r\v\f";
  size_t begin = text.find_first_not_of(kBlank);
  if (begin == std::string_view::npos) return "";
  size_t end = text.find_last_not_of(kBlank);
  return std::string(text.substr(begin, end - begin + 1));
}

}  // namespace

CompletionAnswer AnswerCompletion(Command& root, const std::vector<std::string>& words) {
  std::string word = words.empty() ? "" : words.back();
  // end() - 1 is not valid for an empty vector; no words at all act like one empty word.
  std::vector<std::string> preceding(words.begin(), words.empty() ? words.end() : words.end() - 1);

  Result<Located> located = Locate(root, preceding);
  if (!located) return failed("unable to find a command for arguments: " + FormatList(preceding));
  Command& command = *located->command;
  std::vector<std::string> before = std::move(located->words);
  // Must come before the flag lookup and the parse, which could otherwise meet a --help the
  // command does not have yet.
  command.EnsureHelpFlag();

  FlagValue value = findFlagValue(command, before, word);
  Result<std::vector<std::string>> args = command.ParseFlags(before);
  if (!args) {
    return failed("Error while parsing flags from args " + FormatList(before) + ": " +
                  args.error().message());
  }
  // After "--" no word is a flag or a flag's value any more.
  const bool after_dashes = std::find(before.begin(), before.end(), "--") != before.end();
  if (value.error && !after_dashes) return failed(*value.error);
  if (value.wanted && after_dashes) {
    if (!command.options().complete) return {};
    CompletionChoices own = command.options().complete(command, *args, word);
    return {std::move(own.candidates), own.directive, std::nullopt};
  }
  if (helpRequested(command)) return {{}, kDirectiveNoFileComp, std::nullopt};
  // No flag of this layer offers values of its own.
  if (value.wanted) return {};
  if (word.starts_with("-") && !after_dashes) return completeFlagName(command, word);
  return completePositional(command, *args, word, after_dashes);
}

void WriteAnswer(const CompletionAnswer& answer, const AnswerStyle& style, const Streams& streams,
                 const Env& env) {
  if (answer.error) {
    const std::string line = "[Debug] [Error] " + *answer.error + "\n";
    Write(streams.err, line);
    AppendDebugLine(env, line);
  }
  std::string out;
  for (const std::string& candidate : answer.candidates) {
    if (!style.active_help && candidate.starts_with(kActiveHelpMarker)) continue;
    std::string_view text = candidate;
    if (!style.descriptions) text = text.substr(0, text.find('\t'));
    text = text.substr(0, text.find('\n'));
    // Trimming also takes off the tab left by an empty description: "list\t" is written as "list".
    out += trim(text) + "\n";
  }
  out += ":" + std::to_string(answer.directive) + "\n";
  Write(streams.out, out);
  Write(streams.err, "Completion ended with directive: " + DirectiveNames(answer.directive) + "\n");
}

}  // namespace diskwarden::cli
