#include "cmd/cli/streams.h"
#include "cmd/commands.h"
#include "cmd/key_command.h"

namespace diskwarden::cmd {

std::unique_ptr<cli::Command> BuildGetKeyCommand(const KeyOperations& ops) {
  return MakeKeyCommand(
      {.use = "get-key",
       .short_description = "Retrieve a dmcrypt key, generating first if it does not exist.",
       .silence_usage = true},
      [op = ops.get_key](std::string_view name, const OpsContext& ctx,
                         std::ostream& out) -> Status {
        Result<std::string> key = op(name, ctx);
        if (!key) return key.error();
        return cli::WriteResult(out, kStandardOutput, *key);
      });
}

}  // namespace diskwarden::cmd
