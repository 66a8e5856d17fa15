/*
 * Turns the shells' script templates into finished scripts. A per-shell function passes its
 * shell's name to CompletionScript, which finds the template and hands it to FillScript; there the
 * placeholders are replaced in one pass, with the program's name first reduced to plain
 * characters.
 */
#include "cmd/cli/completion_script.h"

#include <map>

#include "cmd/cli/completion_env.h"
#include "cmd/cli/completion_templates.h"

namespace diskwarden::cli {
namespace {

bool identifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The scripts quote the name where they use it as a word; characters that no shell takes
// plainly inside quotes are made "_".
bool nameChar(char c) { return identifierChar(c) || c == '-' || c == '.' || c == '+'; }

// Works byte by byte and keeps the length: with nameChar, "my tool$(x)" becomes "my_tool__x_".
std::string replaceOthers(std::string_view text, bool (*keep)(char)) {
  std::string out(text);
  for (char& c : out) {
    if (!keep(c)) c = '_';
  }
  return out;
}

}  // namespace

std::string FillScript(std::string_view script, std::string_view name, std::string_view request) {
  const std::map<std::string, std::string, std::less<>> values = {
      {"NAME", replaceOthers(name, nameChar)},
      {"IDENT", replaceOthers(name, identifierChar)},
      {"REQUEST", std::string(request)},
      {"ACTIVE_HELP", ProgramEnvName(name, kActiveHelpSuffix)},
      {"GENERAL_ACTIVE_HELP", GeneralEnvName(kActiveHelpSuffix)},
  };
  // The scan runs over the template only, so an inserted value is not itself searched for
  // placeholders.
  std::string out;
  size_t from = 0;
  while (from < script.size()) {
    size_t open = script.find('@', from);
    size_t close = open == std::string_view::npos ? open : script.find('@', open + 1);
    // With fewer than two "@" left no placeholder can follow, and the rest is copied after the
    // loop.
    if (close == std::string_view::npos) break;
    auto it = values.find(script.substr(open + 1, close - open - 1));
    if (it == values.end()) {
      // A lone "@" of the shell's own syntax.
      out.append(script.substr(from, close - from));
      // The second "@" stays in play because it may open a placeholder. In "${a[@]} @NAME@" the
      // first pair encloses "]} ", which is no key; going on from the second "@" still finds NAME,
      // while stepping past it would miss it.
      from = close;
      continue;
    }
    out.append(script.substr(from, open - from)).append(it->second);
    from = close + 1;
  }
  return out.append(script.substr(from));
}

std::string CompletionScript(std::string_view shell, std::string_view name,
                             std::string_view request) {
  for (const CompletionTemplate& known : CompletionTemplates()) {
    if (known.shell == shell) return FillScript(known.text, name, request);
  }
  return "";
}

std::string BashCompletionScript(std::string_view name, std::string_view request) {
  return CompletionScript("bash", name, request);
}

std::string ZshCompletionScript(std::string_view name, std::string_view request) {
  return CompletionScript("zsh", name, request);
}

std::string FishCompletionScript(std::string_view name, std::string_view request) {
  return CompletionScript("fish", name, request);
}

std::string PowerShellCompletionScript(std::string_view name, std::string_view request) {
  return CompletionScript("powershell", name, request);
}

}  // namespace diskwarden::cli
