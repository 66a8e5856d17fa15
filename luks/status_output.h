// status's three forms of a volume's report: a text line, a JSON line, and node-exporter's
// textfile collector format for all volumes.
#pragma once

#include <string>
#include <vector>

#include "internal/utils/result.h"
#include "luks/volume_status.h"

namespace diskwarden::luks {

// "data0 /dev/vdb key=data0 version=2 latest=3 opens=2 slot=1 state=behind stale=none
// rekey=none", "-" for what is not known, a final "reason=..." when there is one; words a
// shell reads back.
std::string StatusLine(const VolumeStatus& status);
// One JSON object on one line: volume, device, key, version, latest, opens, slot, stale_slots,
// unfinished_rekey, state, reason; null where not known.
std::string StatusJson(const VolumeStatus& status);
// The metrics of every volume, each with its # HELP and # TYPE lines.
std::string TextfileMetrics(const std::vector<VolumeStatus>& volumes);
// Writes `text` to `path` atomically: a temporary file in the same directory, mode 0644,
// renamed over it. Errors: "cannot write P: <reason>".
Status WriteTextfile(const std::string& path, const std::string& text);

}  // namespace diskwarden::luks
