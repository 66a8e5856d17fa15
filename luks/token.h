// Our LUKS2 token: which server key (name and version) a key slot holds, so that the header
// itself says which key a volume uses (cryptsetup luksDump lists it). LUKS1 has no tokens and
// everything works without one; the token is a record, never needed to open the volume.
//
//   {"type":"diskwarden","keyslots":["1"],"key_name":"data0","key_version":2}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/utils/result.h"
#include "luks/volume.h"

namespace diskwarden::luks {

inline constexpr char kTokenType[] = "diskwarden";

struct KeyToken {
  std::string key_name;
  std::uint64_t version = 0;
  int slot = -1;  // -1: the token is assigned to no key slot (its slot was removed)
  friend bool operator==(const KeyToken&, const KeyToken&) = default;
};

std::string TokenJson(const KeyToken& token);
// nullopt when the text is not a token of ours with a key name and a version.
std::optional<KeyToken> ParseToken(std::string_view json);

struct FoundToken {
  int id;
  KeyToken token;
  friend bool operator==(const FoundToken&, const FoundToken&) = default;
};
// The volume's token for key `name`; nullopt without one (always on LUKS1).
std::optional<FoundToken> FindKeyToken(const Volume& volume, std::string_view name);

// Makes the volume's token for the key say `token`, replacing the one it had; true when it
// wrote, false when the token said so already (or on LUKS1, which has none). Errors:
// libcryptsetup's reason.
Result<bool> RecordKeyToken(Volume& volume, const KeyToken& token);

// "key NAME version V in key slot S" ("in no key slot" when unassigned).
std::string DescribeToken(const KeyToken& token);

}  // namespace diskwarden::luks
