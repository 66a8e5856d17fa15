// What the four subcommands share: the node with its required --name/-n flag.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cmd/cli/command.h"
#include "internal/diskwarden.h"

namespace diskwarden::cmd {

// The name of the stream a key command writes its result on, for write errors.
inline constexpr std::string_view kStandardOutput = "standard output";

// Runs the key operation with the key name and writes its result on `out`; writes nothing
// when the operation fails, and fails when the result cannot be written.
using KeyAction =
    std::function<Status(std::string_view name, const OpsContext& ctx, std::ostream& out)>;

struct KeyCommandSpec {
  std::string use;
  std::string short_description;
  bool silence_errors = false;
  bool silence_usage = false;
};

std::unique_ptr<cli::Command> MakeKeyCommand(KeyCommandSpec spec, KeyAction action);

}  // namespace diskwarden::cmd
