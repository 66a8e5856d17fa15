/*
 * Adds to a command tree the hidden command that answers completion requests and the visible one
 * that prints shell scripts. A script is generated with one of two request names; when such a name
 * arrives as the first command word, AddCompletionCommands reads from it whether descriptions are
 * wanted and hands the choice to the request command. The tree is adjusted to the words of the
 * run: nodes are attached first so that Locate can find them, then taken out again if the words do
 * not call for them.
 */
#include "cmd/cli/completion_command.h"

#include "cmd/cli/complete_request.h"
#include "cmd/cli/completion_env.h"
#include "cmd/cli/completion_script.h"
#include "cmd/cli/directive.h"
#include "cmd/cli/locate.h"

namespace diskwarden::cli {
namespace {

constexpr std::string_view kRequestName = "__complete";
// An alias of the request command, not a command of its own, so that command's Name() does not
// return it; the typed word has to be examined instead.
constexpr std::string_view kRequestNoDescName = "__completeNoDesc";
constexpr std::string_view kCompletionName = "completion";

// The help of each shell's command; its script is the embedded template of the same name.
struct Shell {
  // Serves as the command's name and as the key given to CompletionScript. The run action keeps
  // this pointer, so it must point to storage that lasts, as a literal does.
  const char* name;
  const char* long_description;  // "%[1]s" stands for the root's name
  bool flags_in_use_line;
};

const Shell kShells[] = {
    {"bash",
     "Generate the autocompletion script for the bash shell.\n\n"
     "This script depends on the 'bash-completion' package.\n"
     "If it is not installed already, you can install it via your OS's package manager.\n\n"
     "To load completions in your current shell session:\n\n"
     "\tsource <(%[1]s completion bash)\n\n"
     "To load completions for every new session, execute once:\n\n"
     "#### Linux:\n\n"
     "\t%[1]s completion bash > /etc/bash_completion.d/%[1]s\n\n"
     "#### macOS:\n\n"
     "\t%[1]s completion bash > $(brew --prefix)/etc/bash_completion.d/%[1]s\n\n"
     "You will need to start a new shell for this setup to take effect.\n",
     false},
    {"zsh",
     "Generate the autocompletion script for the zsh shell.\n\n"
     "If shell completion is not already enabled in your environment you will need\n"
     "to enable it.  You can execute the following once:\n\n"
     "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
     "To load completions in your current shell session:\n\n"
     "\tsource <(%[1]s completion zsh)\n\n"
     "To load completions for every new session, execute once:\n\n"
     "#### Linux:\n\n"
     "\t%[1]s completion zsh > \"${fpath[1]}/_%[1]s\"\n\n"
     "#### macOS:\n\n"
     "\t%[1]s completion zsh > $(brew --prefix)/share/zsh/site-functions/_%[1]s\n\n"
     "You will need to start a new shell for this setup to take effect.\n",
     true},
    {"fish",
     "Generate the autocompletion script for the fish shell.\n\n"
     "To load completions in your current shell session:\n\n"
     "\t%[1]s completion fish | source\n\n"
     "To load completions for every new session, execute once:\n\n"
     "\t%[1]s completion fish > ~/.config/fish/completions/%[1]s.fish\n\n"
     "You will need to start a new shell for this setup to take effect.\n",
     true},
    {"powershell",
     "Generate the autocompletion script for powershell.\n\n"
     "To load completions in your current shell session:\n\n"
     "\t%[1]s completion powershell | Out-String | Invoke-Expression\n\n"
     "To load completions for every new session, add the output of the above command\n"
     "to your powershell profile.\n",
     true},
};

std::string withRootName(std::string_view pattern, std::string_view root_name) {
  constexpr std::string_view kVerb = "%[1]s";
  std::string text;
  size_t from = 0;
  for (size_t at = pattern.find(kVerb); at != std::string_view::npos;
       at = pattern.find(kVerb, from)) {
    // Copies the text before the verb, then the name: "source <(%[1]s completion" with root "app"
    // becomes "source <(app completion". The search goes on behind the verb in the pattern, so the
    // inserted name is not searched itself.
    text.append(pattern.substr(from, at - from)).append(root_name);
    from = at + kVerb.size();
  }
  // The tail after the last verb, or the whole pattern if it has none.
  return text.append(pattern.substr(from));
}

// Neither `completion` nor its shell commands take positional words worth completing.
CompletionChoices completeNothing(Command&, const std::vector<std::string>&, std::string_view) {
  return {{}, kDirectiveNoFileComp};
}

std::unique_ptr<Command> makeShellCommand(const Shell& shell, const std::string& root_name) {
  auto command = Command::Make({
      .use = shell.name,
      .short_description = std::string("Generate the autocompletion script for ") + shell.name,
      .long_description = withRootName(shell.long_description, root_name),
      .run =
          [shell = shell.name](RunContext& context, const std::vector<std::string>&) {
            // Read when the command runs, since the words are parsed only after the command is
            // built. A flag value that cannot be read falls back to the request name with
            // descriptions.
            Result<bool> off = context.command.flags().OnOffValue("no-descriptions");
            std::string_view request = off.ok() && *off ? kRequestNoDescName : kRequestName;
            Write(context.out, CompletionScript(shell, context.command.Root().Name(), request));
            return Status();
          },
      .args = ArgRule::NoArgs(),
      .disable_flags_in_use_line = !shell.flags_in_use_line,
      .complete = completeNothing,
  });
  command->flags().DefineOnOff("no-descriptions", "", false, "disable completion descriptions");
  return command;
}

std::unique_ptr<Command> makeCompletionCommand(const std::string& root_name) {
  // There is no run action, so the command counts as available only once AddCompletionCommands has
  // given it the shell commands.
  return Command::Make({
      .use = std::string(kCompletionName),
      .short_description = "Generate the autocompletion script for the specified shell",
      .long_description = withRootName(
          "Generate the autocompletion script for %[1]s for the specified shell.\n"
          "See each sub-command's help for details on how to use the generated script.\n",
          root_name),
      .args = ArgRule::NoArgs(),
      .complete = completeNothing,
  });
}

std::unique_ptr<Command> makeRequestCommand(const Env& env, bool descriptions_asked) {
  // Flag parsing is off because the words belong to the command being completed: a "--size" among
  // them must reach AnswerCompletion as typed. The argument rule asks for at least one word, the
  // one under completion, which may be empty.
  return Command::Make({
      .use = std::string(kRequestName) + " [command-line]",
      .short_description = "Request shell completion choices for the specified command-line",
      .long_description = std::string(kRequestName) +
                          " is a special command that is used by the shell completion logic\n"
                          "to request completion choices for the specified command-line.",
      .run =
          [&env, descriptions_asked](RunContext& context, const std::vector<std::string>& args) {
            Command& root = context.command.Root();
            // `args` are the words after the request name, so the search starts anew at the root:
            // for "app __complete disk li" it completes "li" after "disk".
            CompletionAnswer answer = AnswerCompletion(root, args);
            AnswerStyle style{descriptions_asked && DescriptionsWanted(env, root.Name()),
                              ActiveHelpWanted(env, root.Name())};
            WriteAnswer(answer, style, Streams{context.out, context.err}, env);
            return Status();
          },
      .args = ArgRule::AtLeast(1),
      .hidden = true,
      .disable_flag_parsing = true,
      .disable_flags_in_use_line = true,
      .aliases = {std::string(kRequestNoDescName)},
  });
}

// The name by which the words call the command at the root: the first command word.
std::string firstCommandWord(const Command& root, const std::vector<std::string>& words) {
  std::vector<std::string> found = CommandWords(root, words);
  return found.empty() ? "" : found[0];
}

bool hasOwnCommands(const Command& root) {
  // Hidden commands count too. The request and completion nodes are left out because both may be
  // attached while this is asked.
  for (const Command* child : root.Children()) {
    const std::string name = child->Name();
    if (!child->IsGeneratedHelp() && name != kRequestName && name != kCompletionName) return true;
  }
  return false;
}

// A root without commands of its own offers `completion` only when it is asked for, directly
// or through a request.
bool completionAskedFor(Command& root, const Command& completion,
                        const std::vector<std::string>& words) {
  Result<Located> located = Locate(root, words);
  if (!located) return false;
  // The shell commands are not attached yet, so with a word such as "bash" behind it the search
  // can get no deeper than `completion` itself.
  if (located->command == &completion) return true;
  // More than one word means that "completion" is finished: {"completion", ""} counts, while
  // {"completion"} alone is a name still being typed.
  return located->command->Name() == kRequestName && located->words.size() > 1 &&
         located->words[0] == kCompletionName;
}

}  // namespace

void AddCompletionCommands(Command& root, const std::vector<std::string>& words, const Env& env) {
  // A request node left by an earlier run of the same tree answers for that run's words.
  if (Command* old = root.FindChild(kRequestName)) (void)root.RemoveChild(*old);
  const bool descriptions_asked = firstCommandWord(root, words) != kRequestNoDescName;
  Command& request = root.AddChild(makeRequestCommand(env, descriptions_asked));
  Result<Located> located = Locate(root, words);
  // Outside a request the hidden command must not show in help texts or suggestions.
  if (!located || located->command->Name() != kRequestName) (void)root.RemoveChild(request);

  // FindChild matches aliases as well, so a command of the program that answers to this name is
  // kept, as is the node from an earlier run.
  if (root.FindChild(kCompletionName) != nullptr) return;
  Command& completion = root.AddChild(makeCompletionCommand(root.Name()));
  if (!hasOwnCommands(root) && !completionAskedFor(root, completion, words)) {
    (void)root.RemoveChild(completion);
    return;
  }
  for (const Shell& shell : kShells) completion.AddChild(makeShellCommand(shell, root.Name()));
}

TreeHook CompletionHook(const Env& env) {
  // The hook and the request commands it builds refer to `env` without copying it, so `env` must
  // outlive them.
  return [&env](Command& root, const std::vector<std::string>& words) {
    AddCompletionCommands(root, words, env);
  };
}

}  // namespace diskwarden::cli
