#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cmd/tool.h"
#include "internal/utils/hardening.h"

int main(int argc, char** argv) {
  diskwarden::HardenProcess();
  // A reader that went away must not kill the run: failed writes are ignored.
  std::signal(SIGPIPE, SIG_IGN);
  // Unbuffered: a key text never waits in a stdio buffer, and a result that cannot be written
  // fails at once with its cause instead of at exit.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::vector<std::string> words(argv + 1, argv + argc);
  diskwarden::ProcessEnv env;
  // The real key operations make their outside world only when a key command runs.
  return diskwarden::cmd::RunTool(words, diskwarden::cmd::KeyOperations::Real(), env,
                                  {std::cout, std::cerr});
}
