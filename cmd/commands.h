// The tool's subcommands: each builder returns a new, fully set up node.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cmd/cli/command.h"
#include "internal/diskwarden.h"

namespace diskwarden::cmd {

// The key operations behind the subcommands: the real ones unless a test or a fuzzer puts
// stand-ins in their place.
struct KeyOperations {
  std::function<Result<std::string>(std::string_view, const OpsContext&)> get_key = GetDmcryptKey;
  std::function<Result<KeyDescription>(std::string_view, const OpsContext&)> get_key_info =
      GetDmcryptKeyInfo;
  std::function<Result<std::string>(std::string_view, const OpsContext&)> rotate_key =
      RotateDmcryptKey;
  std::function<Status(std::string_view, const OpsContext&)> delete_key = DeleteDmcryptKey;
};

std::unique_ptr<cli::Command> BuildGetKeyCommand(const KeyOperations& ops = {});
std::unique_ptr<cli::Command> BuildRotateKeyCommand(const KeyOperations& ops = {});
std::unique_ptr<cli::Command> BuildDeleteKeyCommand(const KeyOperations& ops = {});
std::unique_ptr<cli::Command> BuildGetKeyInfoCommand(const KeyOperations& ops = {});

// The root with its four subcommands, in the order the tool adds them.
std::unique_ptr<cli::Command> BuildRootCommand(const KeyOperations& ops = {});

}  // namespace diskwarden::cmd
