/*
 * Builds the status record of a volume from three sources: the token in its header, the versions
 * the server exports, and the key slots those versions really open. InspectVolume starts with a
 * record in state unknown and fills it step by step, so an early return still carries what was
 * learnt so far and a reason. The token only chooses the key and is reported beside the findings;
 * the state comes from the slots. StateStatus and WorseStatus turn states into exit statuses and
 * combine them.
 */
#include "luks/volume_status.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "internal/utils/file.h"
#include "luks/commands.h"
#include "luks/crypttab.h"
#include "luks/token.h"
#include "luks/volume.h"

namespace diskwarden::luks {
namespace {

// The key our tokens name: `preferred`'s when one names it, else the lowest id's.
std::optional<std::string> KeyOfTokens(const Volume& volume, const std::string& preferred) {
  std::optional<std::string> key;
  for (const auto& [id, json] : volume.Tokens(kTokenType)) {
    std::optional<KeyToken> token = ParseToken(json);
    if (!token) continue;
    // The preferred name ends the search; otherwise the first readable token stands. With tokens
    // for "a" and "data0" in id order, preferring "data0" gives "data0", and preferring "x" gives
    // "a".
    if (token->key_name == preferred) return token->key_name;
    if (!key) key = token->key_name;
  }
  return key;
}

// Which of the server's versions open which key slot, into `status`. Errors: libcryptsetup's.
Status ReadSlots(const Volume& volume, const ServerVersions& versions, VolumeStatus& status) {
  // Newest first: the first that opens is the volume's version, the others are stale.
  for (auto it = versions.texts.rbegin(); it != versions.texts.rend(); ++it) {
    auto slot = volume.SlotOf(it->second);
    if (!slot) return slot.error();
    if (!*slot) continue;
    // Say version 3 opens nothing, version 2 slot 1 and version 1 slot 4: `opens` becomes 2,
    // `slot` 1, and slot 4 is stale. A version opening the slot already chosen adds nothing, or
    // the volume's own slot would be listed as stale.
    if (!status.opens) {
      status.opens = it->first;
      status.slot = **slot;
    } else if (**slot != *status.slot) {
      status.stale_slots.push_back(**slot);
    }
  }
  // They were collected by falling version, which says nothing about the order of their slot
  // numbers.
  std::sort(status.stale_slots.begin(), status.stale_slots.end());
  return {};
}

}  // namespace

// The state is left at its default, unknown, which also makes this the starting record for
// InspectVolume.
VolumeStatus UnknownVolume(std::string volume, std::string device, std::string reason) {
  VolumeStatus status;
  status.volume = std::move(volume);
  status.device = std::move(device);
  status.reason = std::move(reason);
  return status;
}

const char* StateName(VolumeState state) {
  switch (state) {
    case VolumeState::kCurrent:
      return "current";
    case VolumeState::kBehind:
      return "behind";
    case VolumeState::kUnopenable:
      return "unopenable";
    case VolumeState::kUnknown:
      break;
  }
  // Reached for kUnknown and for values outside the enum. With no default label, a compiler can
  // still warn about a state without a case.
  return "unknown";
}

int StateStatus(VolumeState state) {
  switch (state) {
    case VolumeState::kCurrent:
      return kDone;
    case VolumeState::kBehind:
      // Unqualified, kBehind here and kUnknown below are exit statuses; the states of the same
      // names need the VolumeState prefix.
      return kBehind;
    case VolumeState::kUnopenable:
      return kRefused;
    case VolumeState::kUnknown:
      break;
  }
  return kUnknown;
}

// Severity does not follow the numbers: of 4 (behind) and 1 (refused), the ranks are 1 and 3, so 1
// is the worse. A status outside the list ranks 5, above all listed ones, and on a tie `a` is
// returned.
int WorseStatus(int a, int b) {
  static constexpr int kOrder[] = {kDone, kBehind, kUnknown, kRefused, kUnfinished};
  auto rank = [](int s) {
    const auto* it = std::find(std::begin(kOrder), std::end(kOrder), s);
    return it == std::end(kOrder) ? 5 : it - std::begin(kOrder);
  };
  return rank(a) >= rank(b) ? a : b;
}

Result<std::vector<CrypttabVolume>> ReadCrypttabVolumes(const Context& ctx) {
  std::vector<CrypttabVolume> volumes;
  // A machine without a crypttab has no volumes to walk.
  struct stat st {};
  // Only a missing file means no volumes. Any other stat failure goes on to the read, which can
  // report its reason.
  if (::stat(ctx.crypttab.c_str(), &st) != 0 && errno == ENOENT) return volumes;
  auto text = ReadWholeFile(ctx.crypttab);
  if (!text) return text.error();
  for (CrypttabEntry& entry : ParseCrypttab(*text)) {
    // Worked out before the next line moves entry.source away.
    std::optional<std::string> device = SourcePath(entry.source);
    volumes.push_back({std::move(entry.volume), std::move(entry.source), std::move(device)});
  }
  return volumes;
}

Result<std::optional<std::string>> TokenKey(const std::string& device,
                                            const std::string& preferred) {
  auto volume = Volume::Open(device);
  if (!volume) return volume.error();
  return KeyOfTokens(*volume, preferred);
}

namespace {

// Moves the record out of `status`, so the caller must return the result at once and not use
// `status` again.
VolumeStatus Unknown(VolumeStatus& status, std::string reason) {
  status.reason = std::move(reason);
  return std::move(status);
}

}  // namespace

std::optional<VolumeStatus> InspectVolume(const Context& ctx, const RecoveryDir* recovery,
                                          const std::string& volume, const std::string& device,
                                          const Untokened& untokened) {
  auto opened = Volume::Open(device);
  if (!opened) return UnknownVolume(volume, device, opened.error().message());
  VolumeStatus status = UnknownVolume(volume, device, "");
  std::optional<std::string> key = KeyOfTokens(*opened, volume);
  // Tested only after the volume opened: a device that cannot be read is reported even when
  // untokened ones are to be skipped.
  if (!key && untokened.skip) return std::nullopt;
  if (key) {
    if (auto found = FindKeyToken(*opened, *key)) status.version = found->token.version;
  } else {
    key = untokened.key;
    if (!key) return Unknown(status, device + " has no diskwarden token");
  }
  // Set before the steps that can fail, so that an unknown volume is still reported with its key.
  status.key = key;
  // Read before the server is asked, so an unfinished rekey shows even when the server cannot be
  // reached. It does not alter the state.
  if (recovery != nullptr) {
    auto old = recovery->ReadOldKey(opened->uuid(), *key);
    if (!old) return Unknown(status, old.error().message());
    status.unfinished_rekey = old->has_value();
  }
  auto versions = ctx.server.Versions(*key, std::nullopt);
  if (!versions) return Unknown(status, FirstLine(versions.error()));
  // An empty optional is a successful answer that there is no such key, unlike the error above.
  if (!*versions) {
    return Unknown(status, "key " + *key + " does not exist on the server");
  }
  status.latest = (*versions)->latest;
  // On an error the state stays unknown, even if a newer version had already opened a slot and
  // filled in `opens`.
  if (Status read = ReadSlots(*opened, **versions, status); !read) {
    return Unknown(status, "cannot test " + device + ": " + read.error().message());
  }
  if (!status.opens) {
    status.state = VolumeState::kUnopenable;
    status.reason = "no version of key " + *key + " the server exports opens " + device;
  } else {
    // Opening with version 2 while the latest is 3 is behind. The reason stays empty in both of
    // these states.
    status.state = *status.opens == *status.latest ? VolumeState::kCurrent : VolumeState::kBehind;
  }
  return status;
}

}  // namespace diskwarden::luks
