#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cmd/cli/completion_command.h"
#include "cmd/cli/execute.h"
#include "cmd/cli/streams.h"
#include "cmd/commands.h"
#include "cmd/hardening.h"

int main(int argc, char** argv) {
  diskwarden::cmd::HardenProcess();
  // A reader that went away must not kill the run: failed writes are ignored.
  std::signal(SIGPIPE, SIG_IGN);
  // Unbuffered: a key text never waits in a stdio buffer, and a result that cannot be written
  // fails at once with its cause instead of at exit.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::vector<std::string> words(argv + 1, argv + argc);
  auto root = diskwarden::cmd::BuildRootCommand();
  diskwarden::cli::Streams streams{std::cout, std::cerr};
  diskwarden::ProcessEnv env;
  diskwarden::Status status =
      diskwarden::cli::Execute(*root, words, streams, diskwarden::cli::CompletionHook(env));
  if (!status) {
    std::cerr.flush();
    diskwarden::cli::Write(std::cout, status.error().message() + "\n");
    std::cout.flush();
    return 1;
  }
  std::cout.flush();
  return 0;
}
