#include "cmd/commands.h"
#include "cmd/key_command.h"

namespace diskwarden::cmd {

std::unique_ptr<cli::Command> BuildGetKeyCommand(const KeyOperations& ops) {
  return MakeKeyCommand(
      {.use = "get-key",
       .short_description = "Retrieve a dmcrypt key, generating first if it does not exist.",
       .silence_usage = true},
      ops.make_platform,
      [op = ops.get_key](std::string_view name, const Platform& platform) { return op(name, platform); });
}

}  // namespace diskwarden::cmd
