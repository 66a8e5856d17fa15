#include "cmd/commands.h"
#include "cmd/key_command.h"
#include "cmd/cli/streams.h"

namespace diskwarden::cmd {

std::unique_ptr<cli::Command> BuildRotateKeyCommand() {
  return MakeKeyCommand(
      {.use = "rotate-key", .short_description = "Rotate an existing key", .silence_errors = true},
      [](std::string_view name, const OpsContext& ctx, std::ostream& out) -> Status {
        Result<std::string> key = RotateDmcryptKey(name, ctx);
        if (!key) return key.error();
        cli::Write(out, *key);
        return {};
      });
}

}  // namespace diskwarden::cmd
