// The tool's subcommands: each builder returns a new, fully set up node.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cmd/cli/command.h"
#include "internal/diskwarden.h"

namespace diskwarden::cmd {

// The key operations behind the subcommands and the maker of their outside world: main gives
// the real ones, tests and fuzzers stand-ins. The context is made only when a key command runs,
// so help texts, flag errors and completion requests make nothing (no configuration read, no
// network library loaded).
struct KeyOperations {
  std::function<OpsContext()> make_context;
  std::function<Result<std::string>(std::string_view, const OpsContext&)> get_key;
  std::function<Result<KeyDescription>(std::string_view, const OpsContext&)> get_key_info;
  std::function<Result<std::string>(std::string_view, const OpsContext&)> rotate_key;
  std::function<Status(std::string_view, const OpsContext&)> delete_key;

  // GetDmcryptKey, GetDmcryptKeyInfo, RotateDmcryptKey and DeleteDmcryptKey over
  // OpsContext::Real().
  static KeyOperations Real();
};

std::unique_ptr<cli::Command> BuildGetKeyCommand(const KeyOperations& ops);
std::unique_ptr<cli::Command> BuildRotateKeyCommand(const KeyOperations& ops);
std::unique_ptr<cli::Command> BuildDeleteKeyCommand(const KeyOperations& ops);
std::unique_ptr<cli::Command> BuildGetKeyInfoCommand(const KeyOperations& ops);

// The root with its four subcommands, in the order the tool adds them.
std::unique_ptr<cli::Command> BuildRootCommand(const KeyOperations& ops);

}  // namespace diskwarden::cmd
