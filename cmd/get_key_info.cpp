#include "cmd/commands.h"
#include "cmd/json_text.h"
#include "cmd/key_command.h"
#include "cmd/cli/streams.h"

namespace diskwarden::cmd {

std::unique_ptr<cli::Command> BuildGetKeyInfoCommand() {
  return MakeKeyCommand(
      {.use = "get-key-info", .short_description = "Get key info", .silence_usage = true},
      [](std::string_view name, const OpsContext& ctx, std::ostream& out) -> Status {
        Result<KeyDescription> description = GetDmcryptKeyInfo(name, ctx);
        if (!description) return description.error();
        cli::Write(out, RenderJsonText(*description) + "\n");
        return {};
      });
}

}  // namespace diskwarden::cmd
