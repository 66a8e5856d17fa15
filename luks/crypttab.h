// The volumes of a crypttab, as boot reads them: the volume's name, its source device and the
// key field. Shared by the boot helper, which finds the device of the volume it fetches a key
// for, and by diskwarden-luks, which walks every volume.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diskwarden::luks {

struct CrypttabEntry {
  std::string volume;
  std::string source;  // as written: UUID=..., PARTUUID=..., LABEL=..., PARTLABEL=..., or a path
  std::string key;     // the third field ("" when the line has two)
  std::string options;
  friend bool operator==(const CrypttabEntry&, const CrypttabEntry&) = default;
};

// Lines of at least two fields; blank lines and `#` comments skipped.
std::vector<CrypttabEntry> ParseCrypttab(std::string_view text);

// The device path a source names (UUID=x is /dev/disk/by-uuid/x, and so on; an absolute path as
// it is); nullopt for any other form or a value holding "/" where a name belongs.
std::optional<std::string> SourcePath(std::string_view source);

}  // namespace diskwarden::luks
