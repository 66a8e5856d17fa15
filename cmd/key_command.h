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

// Runs the key operation with the key name and returns the text to write on standard output;
// the command writes it, and fails when it cannot.
using KeyAction =
    std::function<Result<std::string>(std::string_view name, const Platform& platform)>;

struct KeyCommandSpec {
  std::string use;
  std::string short_description;
  bool silence_errors = false;
  bool silence_usage = false;
};

// `make_platform` is called once per run, just before the action.
std::unique_ptr<cli::Command> MakeKeyCommand(KeyCommandSpec spec,
                                             std::function<Platform()> make_platform,
                                             KeyAction action);

}  // namespace diskwarden::cmd
