#include "cmd/commands.h"
#include "cmd/key_command.h"

namespace diskwarden::cmd {

std::unique_ptr<cli::Command> BuildGetKeyCommand(const KeyOperations& ops) {
  return MakeKeyCommand(
      {.use = "get-key",
       .short_description = "Retrieve a dmcrypt key, generating first if it does not exist.",
       .silence_usage = true},
      ops.make_context,
      [op = ops.get_key](std::string_view name, const OpsContext& ctx) { return op(name, ctx); });
}

}  // namespace diskwarden::cmd
