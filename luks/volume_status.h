// What status reports of one volume: which version of its key opens which key slot, beside the
// server's latest, and its one state. Also the crypttab's volumes, which status and update
// --all walk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/utils/result.h"
#include "luks/context.h"
#include "luks/recovery.h"

namespace diskwarden::luks {

enum class VolumeState { kCurrent, kBehind, kUnopenable, kUnknown };

// "current", "behind", "unopenable", "unknown"
const char* StateName(VolumeState state);
// The exit status of a state: 0, 4, 1, 2 (as check's).
int StateStatus(VolumeState state);
// The worse of two exit statuses: 3 (a rekey left unfinished), then 1, 2, 4, 0.
int WorseStatus(int a, int b);

struct VolumeStatus {
  std::string volume;  // the crypttab's first field, or the device as given
  std::string device;
  std::optional<std::string> key;
  std::optional<std::uint64_t> version;  // the token's
  std::optional<std::uint64_t> latest;   // the server's
  std::optional<std::uint64_t> opens;    // the newest version that opens the volume
  std::optional<int> slot;               // the key slot it opens
  std::vector<int> stale_slots;          // slots older versions of the key open beside it
  bool unfinished_rekey = false;
  VolumeState state = VolumeState::kUnknown;
  std::string reason;  // why the state is unknown or unopenable
};

// A volume in state unknown, for `reason`.
VolumeStatus UnknownVolume(std::string volume, std::string device, std::string reason);

// A volume to report: its name, its device (empty when the source names none) and the key of
// its token, read once the device is.
struct CrypttabVolume {
  std::string volume;
  std::string source;
  std::optional<std::string> device;
};

// The crypttab's volumes in its order; none when the file does not exist. Errors: "read P:
// <reason>".
Result<std::vector<CrypttabVolume>> ReadCrypttabVolumes(const Context& ctx);

// The key our token on `device` names: nullopt without a token of ours (LUKS1 has none). The
// token whose key is `preferred` when there are several. Errors: Volume::Open's.
Result<std::optional<std::string>> TokenKey(const std::string& device,
                                            const std::string& preferred);

// What to do with a device without a token of ours.
struct Untokened {
  bool skip = false;               // leave it out (a crypttab volume)
  std::optional<std::string> key;  // else report this key (nullopt: state unknown)
};

// Reads the volume and asks the server once (Versions of every version it exports); nullopt
// for a device without our token that `untokened` skips. `recovery` is the recovery directory
// when it exists. Never changes anything.
std::optional<VolumeStatus> InspectVolume(const Context& ctx, const RecoveryDir* recovery,
                                          const std::string& volume, const std::string& device,
                                          const Untokened& untokened);

}  // namespace diskwarden::luks
