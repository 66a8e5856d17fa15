// Runs a program as a user would: its own environment, standard input from /dev/null, and
// standard output and standard error captured apart (or on one pipe, to see their order).
#pragma once

#include <string>
#include <vector>

namespace diskwarden::e2e {

struct RunResult {
  int status = -1;  // exit status; 128 + signal when killed; -1 when it could not be started
  std::string out;  // standard output (everything, when the streams were merged)
  std::string err;  // standard error (empty when merged)
};

struct RunOptions {
  std::vector<std::string> env;  // NAME=VALUE; nothing else is inherited but sanitizer options
  bool merge_streams = false;    // both streams on one pipe, in the order written
};

// Runs `argv` (argv[0] is a path) to its end. A program still running after two minutes is
// killed and the result says so with status -1.
RunResult RunTool(const std::vector<std::string>& argv, const RunOptions& options);

}  // namespace diskwarden::e2e
