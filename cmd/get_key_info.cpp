#include "cmd/commands.h"
#include "cmd/json_text.h"
#include "cmd/key_command.h"

namespace diskwarden::cmd {

std::unique_ptr<cli::Command> BuildGetKeyInfoCommand(const KeyOperations& ops) {
  return MakeKeyCommand(
      {.use = "get-key-info", .short_description = "Get key info", .silence_usage = true},
      ops.make_context,
      [op = ops.get_key_info](std::string_view name, const OpsContext& ctx) -> Result<std::string> {
        Result<KeyDescription> description = op(name, ctx);
        if (!description) return description.error();
        return RenderJsonText(*description) + "\n";
      });
}

}  // namespace diskwarden::cmd
