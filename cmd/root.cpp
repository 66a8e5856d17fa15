/*
 * Assembles the tool's root command and names the real operations behind it. The builders copy
 * what they need out of ops, so ops need not outlive the call that builds the tree.
 */
#include "cmd/commands.h"

namespace diskwarden::cmd {

KeyOperations KeyOperations::Real() {
  // Platform::Real is stored, not called, so filling this table makes no platform.
  return {.make_platform = Platform::Real,
          .get_key = GetDmcryptKey,
          .get_key_info = GetDmcryptKeyInfo,
          .rotate_key = RotateDmcryptKey,
          .delete_key = DeleteDmcryptKey};
}

std::unique_ptr<cli::Command> BuildRootCommand(const KeyOperations& ops) {
  auto root = cli::Command::Make(
      {.use = "diskwarden", .short_description = "Vault dmcrypt encryption key management tool"});
  root->AddChild(BuildGetKeyCommand(ops));
  root->AddChild(BuildRotateKeyCommand(ops));
  root->AddChild(BuildDeleteKeyCommand(ops));
  root->AddChild(BuildGetKeyInfoCommand(ops));
  return root;
}

}  // namespace diskwarden::cmd
