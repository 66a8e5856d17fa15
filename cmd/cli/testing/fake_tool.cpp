// A stand-in for the tool in the shell tests: the tool's command tree with run actions that
// only write "ran <command>", and the real completion commands.
#include <iostream>

#include "cmd/cli/completion_command.h"
#include "cmd/cli/test_tree.h"

int main(int argc, char** argv) {
  using namespace diskwarden;
  cli::testing::TestTree tree;
  ProcessEnv env;
  std::vector<std::string> words(argv + 1, argv + argc);
  Status status = cli::Execute(tree.root(), words, cli::Streams{std::cout, std::cerr},
                               cli::CompletionHook(env));
  if (!status) {
    std::cout << status.error().message() << "\n";
    return 1;
  }
  return 0;
}
