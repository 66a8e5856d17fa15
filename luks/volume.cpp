/*
 * Wraps a libcryptsetup device context that holds the header as loaded by Open. Open fills in
 * path, UUID and LUKS version once; the other methods work through the context and turn negative
 * return codes into reasons. A key that does not fit is an ordinary answer in SlotOf and
 * OpensSlot, and an error in AddKey, which cannot go on without it.
 */
#include "luks/volume.h"

#include <libcryptsetup.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace diskwarden::luks {
namespace {

// libcryptsetup's messages are for people and follow the locale: none reaches ours.
void DropMessage(int, const char*, void*) {}

// The enrolled key is random (256 bits): a slow derivation adds no strength and only slows
// every unlock.
constexpr crypt_pbkdf_type kKeySlotKdf{CRYPT_KDF_PBKDF2,        "sha256", 0, 1000, 0, 0,
                                       CRYPT_PBKDF_NO_BENCHMARK};

}  // namespace

void Volume::Free::operator()(crypt_device* cd) const { crypt_free(cd); }

std::string CryptReason(int r) {
  // libcryptsetup returns negative errno values: -EINVAL becomes 22, whose text "Invalid argument"
  // gets a small first letter so that it can stand inside a sentence.
  std::string reason = std::generic_category().message(r < 0 ? -r : r);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] += 'a' - 'A';
  return reason;
}

Result<Volume> Volume::Open(const std::string& path) {
  // Set globally first, for messages logged before a context exists, and again on the context once
  // crypt_init has made it.
  crypt_set_log_callback(nullptr, DropMessage, nullptr);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error(path + ": no such device or file");
  crypt_device* raw = nullptr;
  if (crypt_init(&raw, path.c_str()) < 0) return Error(path + " is not a LUKS device");
  Volume v;
  // From here the Volume owns the context, so each return below frees it.
  v.cd_.reset(raw);
  crypt_set_log_callback(raw, DropMessage, nullptr);
  if (crypt_load(raw, CRYPT_LUKS, nullptr) < 0) return Error(path + " is not a LUKS device");
  const char* type = crypt_get_type(raw);
  const char* uuid = crypt_get_uuid(raw);
  if (type == nullptr || uuid == nullptr) return Error(path + " is not a LUKS device");
  // The type and UUID strings belong to the context; the UUID is copied so that it does not depend
  // on libcryptsetup's memory.
  v.path_ = path;
  v.uuid_ = uuid;
  v.luks2_ = std::strcmp(type, CRYPT_LUKS2) == 0;
  return v;
}

Result<std::optional<int>> Volume::SlotOf(std::string_view key) const {
  // No name: the key is only tested, nothing is activated.
  int r =
      crypt_activate_by_passphrase(cd_.get(), nullptr, CRYPT_ANY_SLOT, key.data(), key.size(), 0);
  if (r >= 0) return std::optional<int>(r);
  // EPERM means that no slot accepts the key, which is an answer and not a failure. Finding that
  // out can take a derivation for every active slot.
  if (r == -EPERM) return std::optional<int>();
  return Error(CryptReason(r));
}

Result<bool> Volume::OpensSlot(int slot, std::string_view key) const {
  int r = crypt_activate_by_passphrase(cd_.get(), nullptr, slot, key.data(), key.size(), 0);
  if (r >= 0) return true;
  // ENOENT stands for an empty slot, so a caller may ask about a slot that has since been removed
  // and simply gets false.
  if (r == -EPERM || r == -ENOENT) return false;
  return Error(CryptReason(r));
}

std::vector<int> Volume::UsedSlots() const {
  std::vector<int> used;
  const int max = crypt_keyslot_max(crypt_get_type(cd_.get()));
  for (int slot = 0; slot < max; ++slot) {
    const crypt_keyslot_info info = crypt_keyslot_status(cd_.get(), slot);
    // The last remaining slot has a status of its own; without it, a volume with one key would
    // seem to have none.
    if (info == CRYPT_SLOT_ACTIVE || info == CRYPT_SLOT_ACTIVE_LAST) used.push_back(slot);
  }
  return used;
}

int Volume::FreeSlots() const {
  const int max = crypt_keyslot_max(crypt_get_type(cd_.get()));
  int free = 0;
  for (int slot = 0; slot < max; ++slot) {
    // Only inactive slots count: an unbound LUKS2 slot is neither free here nor listed by
    // UsedSlots.
    if (crypt_keyslot_status(cd_.get(), slot) == CRYPT_SLOT_INACTIVE) ++free;
  }
  return free;
}

Result<int> Volume::AddKey(std::string_view auth, std::string_view key) {
  crypt_pbkdf_type kdf = kKeySlotKdf;
  // Must precede the add, which takes the new slot's derivation settings from the context.
  if (int r = crypt_set_pbkdf_type(cd_.get(), &kdf); r < 0) return Error(CryptReason(r));
  int r = crypt_keyslot_add_by_passphrase(cd_.get(), CRYPT_ANY_SLOT, auth.data(), auth.size(),
                                          key.data(), key.size());
  if (r >= 0) return r;
  if (r == -EPERM) return Error("no key slot opens with the passphrase given");
  // Our arguments are valid: libcryptsetup says EINVAL when every slot is used or the key slot
  // area has no room left.
  if (r == -EINVAL || r == -ENOSPC) return Error("no room for a new key slot");
  return Error(CryptReason(r));
}

Status Volume::DestroySlot(int slot) {
  // Nothing here checks that another slot still opens the volume: the caller has to know that
  // before destroying one.
  if (int r = crypt_keyslot_destroy(cd_.get(), slot); r < 0) return Error(CryptReason(r));
  return {};
}

std::vector<std::pair<int, std::string>> Volume::Tokens(std::string_view type) const {
  std::vector<std::pair<int, std::string>> found;
  if (!luks2_) return found;
  for (int id = 0; id < 32; ++id) {
    const char* t = nullptr;
    crypt_token_info info = crypt_token_status(cd_.get(), id, &t);
    // An unused id has no type to compare, so it is left out before `t` is read.
    if (info == CRYPT_TOKEN_INVALID || info == CRYPT_TOKEN_INACTIVE || t == nullptr) continue;
    if (type != t) continue;
    const char* json = nullptr;
    if (crypt_token_json_get(cd_.get(), id, &json) < 0 || json == nullptr) continue;
    // The JSON text belongs to the context, so the result takes a copy. Ids rise through the loop,
    // and callers rely on that for "lowest id first".
    found.emplace_back(id, json);
  }
  return found;
}

Result<int> Volume::SetToken(std::optional<int> id, const std::string& json) {
  int r = crypt_token_json_set(cd_.get(), id ? *id : CRYPT_ANY_TOKEN, json.c_str());
  if (r < 0) return Error(CryptReason(r));
  return r;
}

}  // namespace diskwarden::luks
