/*
 * Builds the delete-key node by handing MakeKeyCommand an action that runs the delete operation
 * and then makes the confirmation text.
 */
#include "cmd/commands.h"
#include "cmd/key_command.h"

namespace diskwarden::cmd {

std::unique_ptr<cli::Command> BuildDeleteKeyCommand(const KeyOperations& ops) {
  // The operation yields only a Status, so the lambda supplies the text a KeyAction must return.
  // It holds its own copy of the operation because it runs after this builder, and perhaps ops, is
  // gone.
  return MakeKeyCommand({.use = "delete-key",
                         .short_description = "Delete a dmcrypt key in vault",
                         .silence_usage = true},
                        ops.make_platform,
                        [op = ops.delete_key](std::string_view name,
                                              const Platform& platform) -> Result<std::string> {
                          if (Status deleted = op(name, platform); !deleted) return deleted.error();
                          // "Deleted key: " and the name joined by a blank: two blanks before the
                          // name.
                          return "Deleted key:  " + std::string(name) + "\n";
                        });
}

}  // namespace diskwarden::cmd
