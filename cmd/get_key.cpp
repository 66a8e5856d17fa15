/*
 * Builds the get-key node; the operation already has the shape of a KeyAction, so its key text is
 * printed unchanged, without an added newline.
 */
#include "cmd/commands.h"
#include "cmd/key_command.h"

namespace diskwarden::cmd {

std::unique_ptr<cli::Command> BuildGetKeyCommand(const KeyOperations& ops) {
  return MakeKeyCommand(
      {.use = "get-key",
       .short_description = "Retrieve a dmcrypt key, generating first if it does not exist.",
       .silence_usage = true},
      ops.make_platform, ops.get_key);
}

}  // namespace diskwarden::cmd
