#include "cmd/commands.h"
#include "cmd/key_command.h"
#include "cmd/cli/streams.h"

namespace diskwarden::cmd {

std::unique_ptr<cli::Command> BuildDeleteKeyCommand() {
  return MakeKeyCommand(
      {.use = "delete-key", .short_description = "Delete a dmcrypt key in vault",
       .silence_usage = true},
      [](std::string_view name, const OpsContext& ctx, std::ostream& out) -> Status {
        if (Status deleted = DeleteDmcryptKey(name, ctx); !deleted) return deleted.error();
        // "Deleted key: " and the name joined by a blank: two blanks before the name.
        cli::Write(out, "Deleted key:  " + std::string(name) + "\n");
        return {};
      });
}

}  // namespace diskwarden::cmd
