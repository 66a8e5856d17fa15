// The tool's subcommands: each builder returns a new, fully set up node.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cmd/cli/command.h"
#include "internal/diskwarden.h"

namespace diskwarden::cmd {

// The key operations behind the subcommands and the maker of their platform: main gives the real
// ones, tests and fuzzers stand-ins. The platform is made only when a key command runs,
// so help texts, flag errors and completion requests make nothing (no configuration read, no
// network library loaded).
struct KeyOperations {
  std::function<Platform()> make_platform;
  std::function<Result<std::string>(std::string_view, const Platform&)> get_key;
  std::function<Result<KeyDescription>(std::string_view, const Platform&)> get_key_info;
  std::function<Result<std::string>(std::string_view, const Platform&)> rotate_key;
  std::function<Status(std::string_view, const Platform&)> delete_key;

  // GetDmcryptKey, GetDmcryptKeyInfo, RotateDmcryptKey and DeleteDmcryptKey over
  // Platform::Real().
  static KeyOperations Real();
};

std::unique_ptr<cli::Command> BuildGetKeyCommand(const KeyOperations& ops);
std::unique_ptr<cli::Command> BuildRotateKeyCommand(const KeyOperations& ops);
std::unique_ptr<cli::Command> BuildDeleteKeyCommand(const KeyOperations& ops);
std::unique_ptr<cli::Command> BuildGetKeyInfoCommand(const KeyOperations& ops);

// The root with its four subcommands, in the order the tool adds them.
std::unique_ptr<cli::Command> BuildRootCommand(const KeyOperations& ops);

}  // namespace diskwarden::cmd
