// Test-only: a tree shaped like the tool's own, with run actions that record their calls.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/cli/command.h"
#include "cmd/cli/execute.h"
#include "internal/utils/env.h"
#include "internal/utils/testing/map_env.h"

namespace diskwarden::test {

// The lines, each ended by a newline.
std::string Lines(std::initializer_list<std::string_view> lines);

struct Call {
  std::string command;
  std::string name;  // value of --name, or "" for commands without it
  std::vector<std::string> args;
  bool operator==(const Call&) const = default;
};

// What a run of the tree recorded and wrote.
struct TreeOutcome {
  std::string out;
  std::string err;
  std::optional<std::string> error;  // message of the returned error
  std::vector<Call> calls;
};

class TestTree {
 public:
  TestTree();

  // Makes the named subcommand's run action fail with `error`.
  void FailWith(const std::string& command, Error error) {
    failures_.insert_or_assign(command, error);
  }

  // Executes the tree once with the completion commands added by the hook.
  TreeOutcome Run(const std::vector<std::string>& words);
  // The environment the completion commands read.
  test::MapEnv& env() { return env_; }
  // The status of the last Run, for checks on the error value itself.
  const Status& last_status() const { return last_status_; }

  cli::Command& root() { return *root_; }

 private:
  std::unique_ptr<cli::Command> subcommand(std::string use, std::string short_description,
                                           bool silence_errors);
  Status record(cli::RunContext& context, const std::vector<std::string>& args);

  std::unique_ptr<cli::Command> root_;
  std::map<std::string, Error> failures_;
  std::vector<Call> calls_;
  Status last_status_;
  test::MapEnv env_;
};

}  // namespace diskwarden::test
