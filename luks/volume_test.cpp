// The libcryptsetup calls on real image files, LUKS2 and LUKS1 alike.
#include "luks/volume.h"

#include <gtest/gtest.h>

#include "luks/testing/image.h"
#include "luks/token.h"
#include "tests/support/temp_dir.h"

namespace diskwarden::luks {
namespace {

using diskwarden::test::TempDir;
using test::kRecovery;

// A fresh image in a test's own directory, opened; nullopt (and a failure) when it cannot be.
std::optional<Volume> Fresh(const TempDir& dir, const char* type, std::size_t keyslots_size = 0) {
  // Tests build the same "v.img" path themselves to look at the file apart from the Volume, so the
  // two names must agree.
  const std::string img = dir.File("v.img");
  test::MakeImage(img, type, keyslots_size);
  auto v = Volume::Open(img);
  // An ASSERT cannot be used in a function that returns a value, so the failure is noted here and
  // each caller stops with its own ASSERT_TRUE.
  EXPECT_TRUE(v) << v.error().message();
  if (!v) return std::nullopt;
  // A Volume owns its libcryptsetup context and can be moved but not copied.
  return std::move(*v);
}

// The parameter is the type name handed to MakeImage, so each TEST_P body runs once per LUKS
// version.
class VolumeTest : public ::testing::TestWithParam<const char*> {};

TEST_P(VolumeTest, KeySlots) {
  TempDir dir;
  const std::string img = dir.File("v.img");
  auto v = Fresh(dir, GetParam());
  ASSERT_TRUE(v);
  const bool luks2 = std::string_view(GetParam()) == "LUKS2";
  EXPECT_EQ(v->has_tokens(), luks2);
  EXPECT_EQ(v->uuid().size(), 36u);
  // The new image has one slot taken, by the recovery passphrase: 32 - 1 = 31 in LUKS2 and 8 - 1 =
  // 7 in LUKS1.
  EXPECT_EQ(v->FreeSlots(), luks2 ? 31 : 7);

  auto slot = v->SlotOf(kRecovery);
  ASSERT_TRUE(slot);
  EXPECT_EQ(*slot, std::optional<int>(0));
  slot = v->SlotOf("not a key");
  // Two layers: the call itself succeeds, and the optional inside it is empty, because a wrong key
  // is no error.
  ASSERT_TRUE(slot);
  EXPECT_EQ(*slot, std::nullopt);

  // The refused add must take no slot: the next one gets number 1, and the free count then drops
  // by exactly one.
  auto refused = v->AddKey("not a key", "new key");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "no key slot opens with the passphrase given");
  auto added = v->AddKey(kRecovery, "new key");
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(*added, 1);
  // The helper is given the image path and not `v`, so it checks what reached the file rather than
  // the state this context holds.
  EXPECT_TRUE(test::Opens(img, "new key"));
  EXPECT_EQ(v->FreeSlots(), luks2 ? 30 : 6);

  ASSERT_TRUE(v->DestroySlot(1));
  EXPECT_FALSE(test::Opens(img, "new key"));
  // Destroying slot 1 must leave the recovery passphrase in slot 0 working.
  EXPECT_TRUE(test::Opens(img, kRecovery));
  EXPECT_EQ(test::UsedSlots(img), 1);
}

TEST_P(VolumeTest, EverySlotUsed) {
  TempDir dir;
  auto v = Fresh(dir, GetParam());
  ASSERT_TRUE(v);
  // The count is read once, before the first add: 31 rounds in LUKS2 and 7 in LUKS1. Each round
  // adds a different passphrase.
  for (int i = v->FreeSlots(); i > 0; --i) {
    ASSERT_TRUE(v->AddKey(kRecovery, "filler" + std::to_string(i)));
  }
  EXPECT_EQ(v->FreeSlots(), 0);
  auto added = v->AddKey(kRecovery, "one more");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message(), "no room for a new key slot");
}

// The order sets the suffix in the test names: /0 is LUKS2 and /1 is LUKS1.
INSTANTIATE_TEST_SUITE_P(Types, VolumeTest, ::testing::Values("LUKS2", "LUKS1"));

TEST(VolumeOpenTest, Refusals) {
  TempDir dir;
  // A megabyte without any LUKS header, followed below by an 11-byte file that is too short to
  // hold one.
  const std::string plain = dir.Write("plain", std::string(1 << 20, 'x'));
  auto v = Volume::Open(plain);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), plain + " is not a LUKS device");
  const std::string short_file = dir.Write("short", "key slot 1\n");
  v = Volume::Open(short_file);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), short_file + " is not a LUKS device");
  // A missing path is caught by stat before libcryptsetup is asked, hence the different message.
  v = Volume::Open(dir.File("missing"));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), dir.File("missing") + ": no such device or file");
  // Not "not LUKS": libcryptsetup's reason.
  v = Volume::Open(dir.path());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(),
            dir.path() + ": cannot read the LUKS header: block device required");
}

// libcryptsetup refuses to write a LUKS2 header older than the disk's: another program's
// change is named as such, not as a full header.
TEST(VolumeStaleTest, AnotherProgramChangedTheHeader) {
  TempDir dir;
  const std::string img = dir.File("v.img");
  auto v = Fresh(dir, "LUKS2");
  ASSERT_TRUE(v);
  test::AddSlot(img, kRecovery, "another program's");
  auto added = v->AddKey(kRecovery, "mine");
  ASSERT_FALSE(added);
  EXPECT_EQ(
      added.error().message(),
      "invalid argument: another program changed the LUKS header of " + img + " since it was read");
  EXPECT_FALSE(test::Opens(img, "mine"));
  EXPECT_TRUE(test::Opens(img, "another program's"));
}

// A LUKS2 key slot area with room for three slots: full before the 32 slots are.
TEST(VolumeAreaTest, KeySlotAreaFull) {
  TempDir dir;
  // 774144 bytes shared by three slots is 258048 bytes each; the recovery passphrase already takes
  // one share.
  auto v = Fresh(dir, "LUKS2", 774144);
  ASSERT_TRUE(v);
  int added = 0;
  // The limit of 5 lies above the 2 adds expected, so the loop has to end by a refused add. Were
  // the area larger than meant, `added` would reach 5 and the check below would fail.
  for (; added < 5; ++added) {
    if (!v->AddKey(kRecovery, "filler" + std::to_string(added))) break;
  }
  EXPECT_EQ(added, 2);
  // 32 - 3 = 29 slots are still inactive although no further key fits: FreeSlots counts slot
  // numbers, not room in the area, so a free slot does not promise that AddKey succeeds.
  EXPECT_EQ(v->FreeSlots(), 29);
  // Tried once more because the loop threw away the error whose text matters here.
  auto more = v->AddKey(kRecovery, "one more");
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().message(), "no room for a new key slot");
}

TEST(VolumeTokenTest, RecordedReplacedAndDroppedWithItsSlot) {
  TempDir dir;
  const std::string img = dir.File("v.img");
  auto v = Fresh(dir, "LUKS2");
  ASSERT_TRUE(v);
  EXPECT_EQ(FindKeyToken(*v, "data0"), std::nullopt);
  // Another program's token stays untouched.
  ASSERT_TRUE(v->SetToken(std::nullopt, R"({"type":"other","keyslots":[]})"));
  // Slot 0 holds the recovery passphrase, so these two keys take slots 1 and 2, which the tokens
  // below name.
  ASSERT_TRUE(v->AddKey(kRecovery, "k1"));
  ASSERT_TRUE(v->AddKey(kRecovery, "k2"));

  auto wrote = RecordKeyToken(*v, {"data0", 1, 1});
  ASSERT_TRUE(wrote);
  EXPECT_TRUE(*wrote);
  // The same token again: success, but false, since nothing had to be written.
  wrote = RecordKeyToken(*v, {"data0", 1, 1});
  ASSERT_TRUE(wrote);
  EXPECT_FALSE(*wrote);
  ASSERT_TRUE(RecordKeyToken(*v, {"other-key", 4, 2}));
  // Replaces the first data0 token under its own id. The other program's token has id 0, data0 has
  // 1 and other-key 2, so the checks below expect id 1 and still two tokens of our type.
  ASSERT_TRUE(RecordKeyToken(*v, {"data0", 2, 2}));

  // What a later run reads from the file.
  auto again = Volume::Open(img);
  ASSERT_TRUE(again);
  auto found = FindKeyToken(*again, "data0");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, 1);
  EXPECT_EQ(found->token, (KeyToken{"data0", 2, 2}));
  EXPECT_EQ(again->Tokens("other").size(), 1u);
  EXPECT_EQ(again->Tokens(kTokenType).size(), 2u);

  // libcryptsetup takes slot 2 out of the token but leaves the token itself. Its empty slot list
  // is read back as -1, so the key name and version outlive the slot.
  ASSERT_TRUE(again->DestroySlot(2));
  found = FindKeyToken(*again, "data0");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->token.slot, -1);
}

// On LUKS1, recording is a success that writes nothing, so callers need no special case for it.
TEST(VolumeTokenTest, Luks1HasNone) {
  TempDir dir;
  auto v = Fresh(dir, "LUKS1");
  ASSERT_TRUE(v);
  auto wrote = RecordKeyToken(*v, {"data0", 1, 0});
  ASSERT_TRUE(wrote);
  EXPECT_FALSE(*wrote);
  EXPECT_EQ(FindKeyToken(*v, "data0"), std::nullopt);
}

}  // namespace
}  // namespace diskwarden::luks
