#include "cmd/cli/streams.h"
#include "cmd/commands.h"
#include "cmd/key_command.h"

namespace diskwarden::cmd {

std::unique_ptr<cli::Command> BuildRotateKeyCommand(const KeyOperations& ops) {
  return MakeKeyCommand(
      {.use = "rotate-key", .short_description = "Rotate an existing key", .silence_errors = true},
      [op = ops.rotate_key](std::string_view name, const OpsContext& ctx,
                            std::ostream& out) -> Status {
        Result<std::string> key = op(name, ctx);
        if (!key) return key.error();
        return cli::WriteResult(out, kStandardOutput, *key);
      });
}

}  // namespace diskwarden::cmd
