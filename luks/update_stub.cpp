// Stands in for update until its own branch is merged.
#include "luks/commands.h"

namespace diskwarden::luks {

int Update(const Context& ctx, std::string_view device, std::string_view name) {
  ctx.Say("update " + std::string(device) + " " + std::string(name));
  return kDone;
}

}  // namespace diskwarden::luks
