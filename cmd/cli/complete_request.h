// Answering a completion request: from the words typed after the program name to the
// candidates and the directive, and writing that answer for the shell script.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cmd/cli/command.h"
#include "cmd/cli/streams.h"
#include "internal/utils/env.h"

namespace diskwarden::cli {

struct CompletionAnswer {
  std::vector<std::string> candidates;  // "value" or "value\tdescription", in order
  unsigned directive = 0;               // bits of cmd/cli/directive.h
  // Why no candidates could be found; the answer is then empty with the directive 0.
  std::optional<std::string> error;
};

// Completes the last of `words` (at least one) as the tree below `root` sees it after the
// words before it. Flags get the command's -h/--help first. Never runs a run action.
CompletionAnswer AnswerCompletion(Command& root, const std::vector<std::string>& words);

struct AnswerStyle {
  bool descriptions = true;  // false: only the text before a candidate's first tab
  bool active_help = true;   // false: hints ("_activeHelp_ " lines) are left out
};

// Writes the answer: each candidate cut at its first newline and trimmed, one per line, then
// ":<directive>" on `streams.out`; the error as "[Debug] [Error] ..." (also appended to the
// debug file of `env`) and the directive's names on `streams.err`.
void WriteAnswer(const CompletionAnswer& answer, const AnswerStyle& style, const Streams& streams,
                 const Env& env);

}  // namespace diskwarden::cli
