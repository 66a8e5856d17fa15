// One LUKS volume (LUKS2 or LUKS1, a block device or an image file) through libcryptsetup:
// which key slot a key opens, free slots, adding and destroying key slots, and LUKS2 tokens.
// Only the header is worked on; no device-mapper mapping is ever made. libcryptsetup's own
// messages are texts for people (and translated): they are dropped, and every outcome is read
// from return values, so no locale can change one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/utils/result.h"

struct crypt_device;

namespace diskwarden::luks {

class Volume {
 public:
  // Errors: "<path>: no such device or file", "<path> is not a LUKS device".
  static Result<Volume> Open(const std::string& path);

  const std::string& path() const { return path_; }
  const std::string& uuid() const { return uuid_; }
  // LUKS1 has no tokens.
  bool has_tokens() const { return luks2_; }

  // The key slot `key` opens; nullopt when it opens none. Errors: the reason libcryptsetup
  // failed otherwise, e.g. "out of memory".
  Result<std::optional<int>> SlotOf(std::string_view key) const;
  // Whether `key` opens key slot `slot`: one key derivation, that slot's only. Errors as SlotOf.
  Result<bool> OpensSlot(int slot, std::string_view key) const;
  // The key slots in use, in order.
  std::vector<int> UsedSlots() const;
  // Key slots not in use: 8 in LUKS1, 32 in LUKS2, minus the used ones.
  int FreeSlots() const;
  // A new key slot for `key` (pbkdf2, 1000 iterations: the key is random), authorised by
  // `auth`; its number. Errors: "no key slot opens with the passphrase given", "no room for a
  // new key slot" (every slot used, or the header's key slot area full), or another reason.
  Result<int> AddKey(std::string_view auth, std::string_view key);
  // Wipes the key slot; libcryptsetup drops it from every token too.
  Status DestroySlot(int slot);

  // The ids and JSON texts of the tokens of `type`; none on LUKS1.
  std::vector<std::pair<int, std::string>> Tokens(std::string_view type) const;
  // Stores `json` as token `id` (nullopt: a new one); the id. Errors: the reason.
  Result<int> SetToken(std::optional<int> id, const std::string& json);

 private:
  struct Free {
    void operator()(crypt_device* cd) const;
  };
  Volume() = default;

  std::unique_ptr<crypt_device, Free> cd_;
  std::string path_;
  std::string uuid_;
  bool luks2_ = false;
};

// libcryptsetup's negative errno as our reason text: "invalid argument".
std::string CryptReason(int r);

}  // namespace diskwarden::luks
