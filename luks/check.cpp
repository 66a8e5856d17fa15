#include "luks/commands.h"
#include "luks/token.h"

namespace diskwarden::luks {
namespace {

// What the volume's token says, beside what the server's key does: on standard error, so the
// one result line stays what monitoring reads.
void ReportToken(const Context& ctx, const Volume& volume, std::string_view name) {
  if (!volume.has_tokens()) return;
  auto found = FindKeyToken(volume, name);
  if (!found) {
    ctx.Say(volume.path() + " has no token for key " + std::string(name));
    return;
  }
  ctx.Say("token " + std::to_string(found->id) + " of " + volume.path() + ": " +
          DescribeToken(found->token));
}

}  // namespace

int Check(const Context& ctx, std::string_view device, std::string_view name) {
  auto volume = OpenTarget(ctx, device, name);
  if (!volume) return ctx.Fail(volume.error().message());
  const std::string key_name(name);
  const std::string& dev = volume->path();
  auto key = ctx.server.Existing(name);
  if (!key || !*key) {
    const std::string why = key ? "key " + key_name + " does not exist" : FirstLine(key.error());
    ctx.out << "unknown: key " << key_name << " could not be fetched: " << why << "\n"
            << std::flush;
    ReportToken(ctx, *volume, name);
    return kUnknown;
  }
  auto slot = volume->SlotOf((*key)->text);
  if (!slot) {
    ctx.out << "failed: cannot test " << dev << ": " << slot.error().message() << "\n"
            << std::flush;
    return kRefused;
  }
  if (!*slot) {
    ctx.out << "failed: key " << key_name << " does not open " << dev << "\n" << std::flush;
    ReportToken(ctx, *volume, name);
    return kRefused;
  }
  ctx.out << "ok: key " << key_name << " opens key slot " << **slot << " of " << dev << "\n"
          << std::flush;
  ctx.Say("the server's latest version of key " + key_name + " is " +
          std::to_string((*key)->version));
  ReportToken(ctx, *volume, name);
  return kDone;
}

}  // namespace diskwarden::luks
