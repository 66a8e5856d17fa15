/*
 * Builds the rotate-key node, which silences the error line rather than the usage, so a failed
 * rotation shows the usage text.
 */
#include "cmd/commands.h"
#include "cmd/key_command.h"

namespace diskwarden::cmd {

std::unique_ptr<cli::Command> BuildRotateKeyCommand(const KeyOperations& ops) {
  return MakeKeyCommand(
      {.use = "rotate-key", .short_description = "Rotate an existing key", .silence_errors = true},
      ops.make_platform, ops.rotate_key);
}

}  // namespace diskwarden::cmd
