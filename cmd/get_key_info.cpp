/*
 * Builds the get-key-info node, whose action fetches a key's description and renders it as
 * indented JSON.
 */
#include "cmd/commands.h"
#include "cmd/json_text.h"
#include "cmd/key_command.h"

namespace diskwarden::cmd {

std::unique_ptr<cli::Command> BuildGetKeyInfoCommand(const KeyOperations& ops) {
  return MakeKeyCommand(
      {.use = "get-key-info", .short_description = "Get key info", .silence_usage = true},
      ops.make_platform,
      [op = ops.get_key_info](std::string_view name,
                              const Platform& platform) -> Result<std::string> {
        Result<KeyDescription> description = op(name, platform);
        if (!description) return description.error();
        // The renderer ends without a line feed, so it is added here; a description with only
        // latest_version 2 prints as three lines.
        return RenderJsonText(*description) + "\n";
      });
}

}  // namespace diskwarden::cmd
