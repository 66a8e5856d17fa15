#include "cmd/commands.h"

namespace diskwarden::cmd {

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
