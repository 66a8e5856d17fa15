#include "cmd/commands.h"
#include "cmd/key_command.h"
#include "cmd/cli/streams.h"

namespace diskwarden::cmd {

std::unique_ptr<cli::Command> BuildGetKeyCommand() {
  return MakeKeyCommand(
      {.use = "get-key",
       .short_description = "Retrieve a dmcrypt key, generating first if it does not exist.",
       .silence_usage = true},
      [](std::string_view name, const OpsContext& ctx, std::ostream& out) -> Status {
        Result<std::string> key = GetDmcryptKey(name, ctx);
        if (!key) return key.error();
        cli::Write(out, *key);
        return {};
      });
}

}  // namespace diskwarden::cmd
