#include "luks/testing/image.h"

#include <gtest/gtest.h>
#include <libcryptsetup.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "tests/support/temp_dir.h"

namespace diskwarden::luks::test {
namespace {

struct Free {
  void operator()(crypt_device* cd) const { crypt_free(cd); }
};
using Device = std::unique_ptr<crypt_device, Free>;

void Quiet(int, const char*, void*) {}

Device Load(const std::string& path) {
  crypt_set_log_callback(nullptr, Quiet, nullptr);
  crypt_device* cd = nullptr;
  if (crypt_init(&cd, path.c_str()) < 0) return nullptr;
  Device device(cd);
  if (crypt_load(cd, CRYPT_LUKS, nullptr) < 0) return nullptr;
  return device;
}

crypt_pbkdf_type FastKdf() {
  return {CRYPT_KDF_PBKDF2, "sha256", 0, 1000, 0, 0, CRYPT_PBKDF_NO_BENCHMARK};
}

}  // namespace

void MakeImage(const std::string& path, std::string_view type, std::size_t keyslots_size) {
  crypt_set_log_callback(nullptr, Quiet, nullptr);
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ASSERT_EQ(::truncate(path.c_str(), 20 << 20), 0);
  crypt_device* raw = nullptr;
  ASSERT_EQ(crypt_init(&raw, path.c_str()), 0);
  Device cd(raw);
  crypt_pbkdf_type kdf = FastKdf();
  ASSERT_EQ(crypt_set_pbkdf_type(raw, &kdf), 0);
  crypt_params_luks2 luks2{};
  luks2.sector_size = 512;
  const bool is2 = type == "LUKS2";
  if (is2 && keyslots_size != 0) {
    ASSERT_EQ(crypt_set_metadata_size(raw, 0, keyslots_size), 0);
  }
  ASSERT_EQ(crypt_format(raw, is2 ? CRYPT_LUKS2 : CRYPT_LUKS1, "aes", "xts-plain64", nullptr,
                         nullptr, 64, is2 ? static_cast<void*>(&luks2) : nullptr),
            0);
  ASSERT_EQ(crypt_keyslot_add_by_volume_key(raw, CRYPT_ANY_SLOT, nullptr, 0, kRecovery,
                                            sizeof kRecovery - 1),
            0);
}

bool Opens(const std::string& path, std::string_view key) {
  Device cd = Load(path);
  return cd != nullptr && crypt_activate_by_passphrase(cd.get(), nullptr, CRYPT_ANY_SLOT,
                                                       key.data(), key.size(), 0) >= 0;
}

int UsedSlots(const std::string& path) {
  Device cd = Load(path);
  if (cd == nullptr) return -1;
  int used = 0;
  for (int slot = 0; slot < crypt_keyslot_max(crypt_get_type(cd.get())); ++slot) {
    if (crypt_keyslot_status(cd.get(), slot) != CRYPT_SLOT_INACTIVE) ++used;
  }
  return used;
}

void AddSlot(const std::string& path, std::string_view auth, std::string_view key) {
  Device cd = Load(path);
  ASSERT_NE(cd, nullptr);
  crypt_pbkdf_type kdf = FastKdf();
  ASSERT_EQ(crypt_set_pbkdf_type(cd.get(), &kdf), 0);
  ASSERT_GE(crypt_keyslot_add_by_passphrase(cd.get(), CRYPT_ANY_SLOT, auth.data(), auth.size(),
                                            key.data(), key.size()),
            0);
}

std::string Digest(const std::string& path) { return diskwarden::test::ReadWholeFile(path); }

}  // namespace diskwarden::luks::test
