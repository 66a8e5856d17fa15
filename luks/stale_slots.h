// Which key slots the versions of one key open, and the removal of the slots an older (or a
// second) version holds: a volume keeps one slot per key, the latest's. Each key is tested
// against one slot at a time, so a slot with a slow derivation (a person's passphrase) costs
// one derivation per version and no more; slots already known are not tested again.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/utils/result.h"
#include "luks/context.h"
#include "luks/volume.h"

namespace diskwarden::luks {

// Version texts by number (secrets), as one export gives them.
using VersionTexts = std::map<std::uint64_t, std::string>;

// The slots in use, but `skip`, that a version opens, with the newest version that opens each.
// Slots no version opens are left out. Errors: libcryptsetup's reason.
Result<std::map<int, std::uint64_t>> SlotVersions(const Volume& volume,
                                                  const VersionTexts& versions,
                                                  std::optional<int> skip = std::nullopt);

// The newest version's slot among `slots` (the lowest slot of that version); nullopt when empty.
std::optional<std::pair<int, std::uint64_t>> NewestSlot(const std::map<int, std::uint64_t>& slots);

// Destroys every slot but `keep_slot` that a version of key `name` opens, saying each on
// ctx's standard error. Slots no version opens (a recovery passphrase) are never touched.
// Errors: "cryptsetup could not test DEV: <reason>", "cryptsetup could not remove key slot S:
// <reason>".
Status RemoveStaleSlots(const Context& ctx, Volume& volume, std::string_view name,
                        const VersionTexts& versions, int keep_slot);

}  // namespace diskwarden::luks
