/*
 * Tries the versions of a key against a volume's used slots one by one and, from the slots that
 * open, picks the newest or destroys all but the one to keep.
 */
#include "luks/stale_slots.h"

namespace diskwarden::luks {

Result<std::map<int, std::uint64_t>> SlotVersions(const Volume& volume,
                                                  const VersionTexts& versions,
                                                  std::optional<int> skip) {
  std::map<int, std::uint64_t> found;
  for (int slot : volume.UsedSlots()) {
    // An empty skip equals no slot number, so then every used slot is tested.
    if (slot == skip) continue;
    // Newest first: the usual stale slot holds the version before the latest.
    for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
      auto opens = volume.OpensSlot(slot, it->second);
      if (!opens) return opens.error();
      if (*opens) {
        found.emplace(slot, it->first);
        break;
      }
    }
  }
  return found;
}

std::optional<std::pair<int, std::uint64_t>> NewestSlot(const std::map<int, std::uint64_t>& slots) {
  std::optional<std::pair<int, std::uint64_t>> newest;
  for (const auto& [slot, version] : slots) {
    // The map runs by ascending slot and only a higher version replaces the pick, so {1: 3, 4: 5,
    // 6: 5} gives slot 4, version 5.
    if (!newest || version > newest->second) newest = {slot, version};
  }
  return newest;
}

Status RemoveStaleSlots(const Context& ctx, Volume& volume, std::string_view name,
                        const VersionTexts& versions, int keep_slot) {
  // All testing comes before the first removal, so a failed test destroys nothing. A failed
  // removal leaves the earlier ones done.
  auto stale = SlotVersions(volume, versions, keep_slot);
  if (!stale) {
    return Error("cryptsetup could not test " + volume.path() + ": " + stale.error().message());
  }
  for (const auto& [slot, version] : *stale) {
    const std::string removed = std::to_string(slot);
    ctx.Say("removing key slot " + removed + " of key " + std::string(name) + " version " +
            std::to_string(version));
    if (Status destroyed = volume.DestroySlot(slot); !destroyed) {
      return Error("cryptsetup could not remove key slot " + removed + ": " +
                   destroyed.error().message());
    }
  }
  return {};
}

}  // namespace diskwarden::luks
