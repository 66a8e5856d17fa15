// The name rules shared by fetch-key and diskwarden-luks: what the server's transit engine
// takes as a key name, and what a volume name may be. Each is one exact rule on ASCII bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace diskwarden {

// A key file name, VOLUME.key, fits in one directory entry.
inline constexpr size_t kMaxVolumeName = 251;

// Letters, digits, '_', '-' and '.', beginning and ending with a letter, a digit or '_': the
// key names the server's transit engine accepts.
bool IsServerKeyName(std::string_view name);

// Letters, digits and "._:+@-", not starting with '-', neither "." nor "..", at most
// kMaxVolumeName bytes.
bool IsVolumeName(std::string_view name);

}  // namespace diskwarden
