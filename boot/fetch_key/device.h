// Which block device holds the volume fetch-key serves, so that the key's version can be read
// from the volume's own header: the initramfs's CRYPTTAB_SOURCE, the crypttab's line, or a
// kernel command line entry that names the volume (a generic dracut image has no crypttab line).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "internal/utils/env.h"
#include "internal/utils/platform.h"

namespace diskwarden::fetchkey {

// The device path of `volume`, in this order: `crypttab_source` (the initramfs keyscript's
// CRYPTTAB_SOURCE, a path or UUID=... form), the crypttab line whose first field is the volume,
// the last `rd.luks.name=UUID=VOLUME` or `luks.name=UUID=VOLUME` of `cmdline` (the UUID may carry
// a "luks-" prefix), or `rd.luks.uuid=UUID`/`luks.uuid=UUID` when the volume is "luks-UUID".
// nullopt when none names it.
std::optional<std::string> DevicePathOf(std::string_view volume,
                                        const std::optional<std::string>& crypttab_source,
                                        std::string_view crypttab, std::string_view cmdline);

// The same from the process: CRYPTTAB_SOURCE, the crypttab (DISKWARDEN_CRYPTTAB, else
// /etc/crypttab) and the kernel command line (DISKWARDEN_CMDLINE, else /proc/cmdline); a file
// that cannot be read counts as empty.
std::optional<std::string> FindDevicePath(std::string_view volume, const Env& env);

// Waits, with the platform's sleep, until `path` exists or `deadline` passes on the platform's
// clock; whether it exists. Stops early when the platform reports an interrupt.
bool AwaitDevice(const std::string& path, std::chrono::steady_clock::time_point deadline,
                 const Platform& platform);

}  // namespace diskwarden::fetchkey
