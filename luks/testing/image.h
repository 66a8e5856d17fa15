// LUKS image files for tests, made and probed with libcryptsetup directly (no device-mapper).
#pragma once

#include <string>
#include <string_view>

namespace diskwarden::luks::test {

inline constexpr char kRecovery[] = "recovery-passphrase";

// A 20 MiB image of `type` ("LUKS2" or "LUKS1") whose key slot 0 holds kRecovery (pbkdf2).
// `keyslots_size` (LUKS2, bytes; 0: the default) makes a key slot area with room for few
// slots. Fails the current test when it cannot.
void MakeImage(const std::string& path, std::string_view type, std::size_t keyslots_size = 0);

// Whether `key` opens a key slot of the image.
bool Opens(const std::string& path, std::string_view key);
// Key slots in use.
int UsedSlots(const std::string& path);
// Adds `key` in a new slot, authorised by `auth`; fails the test when it cannot.
void AddSlot(const std::string& path, std::string_view auth, std::string_view key);

// Rewrites the UUID in the image's header as a forger would: LUKS1's one field, or both LUKS2
// binary headers with their checksums made right, so that libcryptsetup loads it.
void ForgeUuid(const std::string& path, std::string_view uuid);

// The image's bytes, to prove that a refusal changed nothing.
std::string Digest(const std::string& path);

}  // namespace diskwarden::luks::test
