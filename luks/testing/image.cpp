/*
 * Makes LUKS images in plain files and probes them through libcryptsetup. MakeImage formats a file
 * and gives it the recovery passphrase, which then authorises AddSlot. The other functions take a
 * path and start from the file's current contents, so changes made by the code under test are
 * seen. ForgeUuid works on the raw bytes instead of going through the library.
 */
#include "luks/testing/image.h"

#include <gtest/gtest.h>
#include <libcryptsetup.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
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
  // Takes ownership before the header is loaded, so a failed load frees the device too.
  Device device(cd);
  if (crypt_load(cd, CRYPT_LUKS, nullptr) < 0) return nullptr;
  return device;
}

// A fixed 1000 iterations with no benchmark keeps adding and trying slots fast; this is for test
// images only.
crypt_pbkdf_type FastKdf() {
  return {CRYPT_KDF_PBKDF2, "sha256", 0, 1000, 0, 0, CRYPT_PBKDF_NO_BENCHMARK};
}

}  // namespace

void MakeImage(const std::string& path, std::string_view type, std::size_t keyslots_size) {
  crypt_set_log_callback(nullptr, Quiet, nullptr);
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // Extends the empty file to 20 MiB, 20 << 20 bytes, without writing them.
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
  // The null volume key means the one crypt_format has just generated in this context. The length
  // leaves out the terminating zero, so the passphrase is the bare text.
  ASSERT_EQ(crypt_keyslot_add_by_volume_key(raw, CRYPT_ANY_SLOT, nullptr, 0, kRecovery,
                                            sizeof kRecovery - 1),
            0);
}

bool Opens(const std::string& path, std::string_view key) {
  Device cd = Load(path);
  // With a null name libcryptsetup only checks the passphrase and maps nothing; it returns the
  // slot number, and slot 0 is a success.
  return cd != nullptr && crypt_activate_by_passphrase(cd.get(), nullptr, CRYPT_ANY_SLOT,
                                                       key.data(), key.size(), 0) >= 0;
}

int UsedSlots(const std::string& path) {
  Device cd = Load(path);
  // -1 sets an image that does not load apart from one with no slots in use.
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

void ForgeUuid(const std::string& path, std::string_view uuid) {
  constexpr std::size_t kUuidAt = 168, kUuidSize = 40, kCsumAt = 448, kCsumSize = 64;
  ASSERT_LT(uuid.size(), kUuidSize);
  std::string bytes = diskwarden::test::ReadWholeFile(path);
  ASSERT_GT(bytes.size(), 0x10000u);
  auto set_uuid = [&](std::size_t header) {
    // Clears the whole field first, so that no tail of a longer UUID remains after a shorter one.
    bytes.replace(header + kUuidAt, kUuidSize, std::string(kUuidSize, '\0'));
    bytes.replace(header + kUuidAt, uuid.size(), uuid);
  };
  // The version is a big-endian number at bytes 6 and 7: 0 and 1 mean LUKS1, which has one header
  // and no checksum.
  if (bytes[6] == 0 && bytes[7] == 1) {
    set_uuid(0);
  } else {
    // hdr_size (big-endian, at 8): the binary header and its JSON area, which the checksum
    // covers; the second header follows the first.
    std::size_t size = 0;
    for (int i = 8; i < 16; ++i) size = size << 8 | static_cast<unsigned char>(bytes[i]);
    for (std::size_t header : {std::size_t{0}, size}) {
      set_uuid(header);
      // The checksum is computed with its own field set to zero, so the field is cleared before
      // hashing and the UUID must already be in place.
      bytes.replace(header + kCsumAt, kCsumSize, std::string(kCsumSize, '\0'));
      unsigned char sum[SHA256_DIGEST_LENGTH];
      SHA256(reinterpret_cast<const unsigned char*>(bytes.data() + header), size, sum);
      bytes.replace(header + kCsumAt, sizeof sum, reinterpret_cast<const char*>(sum), sizeof sum);
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good());
}

std::string Digest(const std::string& path) { return diskwarden::test::ReadWholeFile(path); }

}  // namespace diskwarden::luks::test
