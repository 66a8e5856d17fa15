/*
 * Tells which version of a server key opens a volume and whether it is the server's latest. Check
 * opens the target, fetches the exported versions, tries them on the key slots and takes the
 * newest that opens one. Once the target is open, each path writes one result line to standard
 * output; the details go to standard error.
 */
#include "luks/commands.h"
#include "luks/stale_slots.h"
#include "luks/token.h"

namespace diskwarden::luks {
namespace {

// What the volume's token says, beside what the server's key does: on standard error, so the
// one result line stays what monitoring reads.
void ReportToken(const Context& ctx, const Volume& volume, std::string_view name) {
  // A volume without any token, as on LUKS1, gets no line: absence is normal there.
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
  auto got = ctx.server.Versions(name, std::nullopt);
  // Two layers: a false `got` is a failed fetch, an empty optional inside it is a key the server
  // does not have. Both are unknown, not refused.
  if (!got || !*got) {
    const std::string why = got ? "key " + key_name + " does not exist" : FirstLine(got.error());
    ctx.out << "unknown: key " << key_name << " could not be fetched: " << why << "\n"
            << std::flush;
    ReportToken(ctx, *volume, name);
    return kUnknown;
  }
  const ServerVersions& versions = **got;
  auto slots = SlotVersions(*volume, versions.texts);
  if (!slots) {
    ctx.out << "failed: cannot test " << dev << ": " << slots.error().message() << "\n"
            << std::flush;
    return kRefused;
  }
  auto newest = NewestSlot(*slots);
  if (!newest) {
    ctx.out << "failed: key " << key_name << " does not open " << dev << "\n" << std::flush;
    ReportToken(ctx, *volume, name);
    return kRefused;
  }
  const auto [slot, version] = *newest;
  const std::string opens = "key slot " + std::to_string(slot) + " of " + dev;
  int status = kDone;
  // With version 1 in the slot and 3 on the server, this goes to the else branch and returns
  // kBehind.
  if (version == versions.latest) {
    ctx.out << "ok: key " << key_name << " opens " << opens << "\n" << std::flush;
    ctx.Say("the server's latest version of key " + key_name + " is " +
            std::to_string(versions.latest));
  } else {
    ctx.out << "behind: key " << key_name << " version " << version << " opens " << opens
            << "; the server's latest is " << versions.latest << "\n"
            << std::flush;
    status = kBehind;
  }
  // Stale slots are only reported; the status still follows the newest version that opens the
  // volume.
  for (const auto& [other, older] : *slots) {
    if (other == slot) continue;
    ctx.Say("stale key slot " + std::to_string(other) + " of " + dev + ": key " + key_name +
            " version " + std::to_string(older) + " opens it beside key slot " +
            std::to_string(slot));
  }
  ReportToken(ctx, *volume, name);
  return status;
}

}  // namespace diskwarden::luks
