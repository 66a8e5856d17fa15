#include "cmd/commands.h"

namespace diskwarden::cmd {

std::unique_ptr<cli::Command> BuildRootCommand() {
  auto root = cli::Command::Make(
      {.use = "diskwarden", .short_description = "Vault dmcrypt encryption key management tool"});
  root->AddChild(BuildGetKeyCommand());
  root->AddChild(BuildRotateKeyCommand());
  root->AddChild(BuildDeleteKeyCommand());
  root->AddChild(BuildGetKeyInfoCommand());
  return root;
}

}  // namespace diskwarden::cmd
