// The version that opens the volume, on LUKS image files with a scripted server: the token's
// version after a rotation, the newest that opens a volume without a token, and every way a
// version does not fit, with its whole text and the exports asked for.
#include "boot/fetch_key/version_choice.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "internal/utils/testing/platform_builder.h"
#include "luks/testing/image.h"
#include "luks/token.h"
#include "tests/support/temp_dir.h"

namespace diskwarden::fetchkey {
namespace {

using luks::test::kRecovery;

// Three texts that differ from each other, so the text handed over shows which version was chosen.
const std::string kV1(32, '1');
const std::string kV2(32, '2');
const std::string kV3(32, '3');

// The server: versions 1 to 3 (latest 3) from `min` on; the exports asked for, in order.
struct Server {
  // The lowest version still exported. With 2, a request for version 1 gives a KeyVersions without
  // texts, not a missing key.
  std::uint64_t min = 1;
  bool missing = false;
  // An empty entry stands for a request for all versions.
  std::vector<std::optional<std::uint64_t>> asked;

  // The function captures `this`, so the Server must outlive it.
  FindVersions Find() {
    return [this](std::optional<std::uint64_t> version) -> Result<std::optional<KeyVersions>> {
      asked.push_back(version);
      if (missing) return std::optional<KeyVersions>();
      // The latest stays 3 whatever was asked, so a token at 4 can be seen to lie above it.
      KeyVersions v{3, min, {}};
      const std::map<std::uint64_t, std::string> all{{1, kV1}, {2, kV2}, {3, kV3}};
      for (const auto& [n, text] : all) {
        // Both limits apply together: with `min` 3 and no version asked for, only version 3 is
        // left.
        if (n >= min && n <= v.latest && (!version || *version == n)) v.texts[n] = text;
      }
      return std::optional<KeyVersions>(std::move(v));
    };
  }
};

// An image whose slot 0 holds the recovery passphrase and slot 1 `key`, with our token for
// "vol1" when `version` is given (`token_slot`: the slot it records).
std::string Image(const test::TempDir& dir, const char* type, const std::string& key,
                  std::optional<std::uint64_t> version, int token_slot = 1) {
  // The file name is fixed, so each image needs a TempDir of its own.
  const std::string img = dir.File("vol.img");
  luks::test::MakeImage(img, type);
  luks::test::AddSlot(img, kRecovery, key);
  if (version) {
    Result<luks::Volume> v = luks::Volume::Open(img);
    EXPECT_TRUE(v) << v.error().message();
    // The slot is recorded as given, even when `key` is in another one; the rows about a wrong
    // slot rely on this.
    Result<bool> put = luks::RecordKeyToken(*v, {"vol1", *version, token_slot});
    EXPECT_TRUE(put && *put);
  }
  return img;
}

// The text alone would not prove that the token was followed, since a search from the newest down
// would also end at version 1 in the first row. The request does: {1} with the token, one empty
// entry without it.
TEST(ChooseKey, HandsOverTheVersionThatOpensTheVolume) {
  using V = std::optional<std::uint64_t>;
  struct Case {
    const char* label;
    const char* type;
    const std::string& key;  // in slot 1
    V token;                 // the version our token records
    std::string want;
    V asked;
  };
  const Case cases[] = {
      {"token, an older version after rotations", "LUKS2", kV1, 1, kV1, 1},
      {"token, the latest", "LUKS2", kV3, 3, kV3, 3},
      {"LUKS1: the newest that opens", "LUKS1", kV2, std::nullopt, kV2, std::nullopt},
      {"LUKS2 without a token", "LUKS2", kV1, std::nullopt, kV1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const test::TempDir dir;
    Result<luks::Volume> volume = luks::Volume::Open(Image(dir, c.type, c.key, c.token));
    ASSERT_TRUE(volume);
    Server server;
    Result<std::string> key = ChooseKey(*volume, "vol1", server.Find());
    ASSERT_TRUE(key) << key.error().message();
    // Compared inside EXPECT_TRUE, so a failure does not print the key texts as EXPECT_EQ would.
    EXPECT_TRUE(*key == c.want);
    EXPECT_EQ(server.asked, std::vector<V>{c.asked});
  }
}

// Each row breaks one condition, in the order in which the code checks them. In "opens another
// slot" the key is right and sits in slot 1, but the token says 0. In the last row the volume
// holds version 1 while the server exports from 3 on, so the range reads "3 to 3" and the advice
// about retired versions is added.
TEST(ChooseKey, AVersionThatDoesNotFitIsALastingFailure) {
  using V = std::optional<std::uint64_t>;
  struct Case {
    const char* label;
    const char* type;
    const std::string& key;
    V token;
    int token_slot;
    std::uint64_t min;
    bool missing;
    std::string want;  // with IMG for the image's path
  };
  const std::string enroll =
      "open the volume with the recovery passphrase, then run diskwarden-luks enroll IMG vol1";
  // A text the server never exports. It needs a name of its own because Case keeps a reference to
  // the key.
  const std::string other(32, 'x');
  const Case cases[] = {
      {"key missing", "LUKS2", kV1, 1, 1, 1, true, "key vol1 does not exist"},
      {"token above the latest", "LUKS2", kV1, 4, 1, 1, false,
       "key vol1 has no version 4 (latest 3), which the volume's token records"},
      {"token's version retired", "LUKS2", kV1, 1, 1, 2, false,
       "key vol1 version 1 is retired on the server (minimum decryption version 2): " + enroll},
      {"token's version opens nothing", "LUKS2", other, 2, 1, 1, false,
       "key vol1 version 2 does not open key slot 1 of IMG, which the volume's token records"},
      {"token's version opens another slot", "LUKS2", kV2, 2, 0, 1, false,
       "key vol1 version 2 does not open key slot 0 of IMG, which the volume's token records"},
      {"token in no slot, opening nothing", "LUKS2", other, 2, -1, 1, false,
       "key vol1 version 2 opens no key slot of IMG"},
      {"no token, no version opens", "LUKS1", other, std::nullopt, 1, 1, false,
       "no version of key vol1 (1 to 3) opens a key slot of IMG"},
      {"no token, older versions retired", "LUKS2", kV1, std::nullopt, 1, 3, false,
       "no version of key vol1 (3 to 3) opens a key slot of IMG; versions below 3 are retired "
       "on the server: if it holds one, " +
           enroll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const test::TempDir dir;
    const std::string img = Image(dir, c.type, c.key, c.token, c.token_slot);
    // Taken after the slot and the token are written, so only a change made by choosing the key
    // could alter it.
    const std::string digest = luks::test::Digest(img);
    Result<luks::Volume> volume = luks::Volume::Open(img);
    ASSERT_TRUE(volume);
    Server server{c.min, c.missing, {}};
    Result<std::string> key = ChooseKey(*volume, "vol1", server.Find());
    ASSERT_FALSE(key);
    std::string want = c.want;
    // Replaces every IMG, as a text may name the image twice. The loop ends only because the path
    // put in does not itself contain IMG.
    for (std::size_t at; (at = want.find("IMG")) != std::string::npos;) want.replace(at, 3, img);
    EXPECT_EQ(key.error().message(), want);
    // Lasting, since asking again would give the same answer.
    EXPECT_EQ(key.error().kind(), ErrorKind::kLasting);
    // One export even on failure: after a token that does not fit, there is no second request for
    // all versions.
    EXPECT_EQ(server.asked.size(), 1u);
    // Testing keys must leave the image byte for byte as it was.
    EXPECT_EQ(luks::test::Digest(img), digest);
  }
}

// The try: the latest, with one line a run, when the device is unknown or not LUKS; a device
// that never appears fails the try, passing.
TEST(VersionedFetch, FallsBackToTheLatestWhenTheVolumeCannotBeRead) {
  const test::TempDir dir;
  // Nothing but zero bytes, so the file exists and can be waited for but has no LUKS header.
  const std::string plain = dir.Write("plain.img", std::string(4096, '\0'));
  const Platform platform = test::PlatformBuilder().Build();
  int latest_calls = 0;
  const FetchLatest latest = [&](std::chrono::steady_clock::time_point) -> Result<std::string> {
    ++latest_calls;
    return kV3;
  };
  const FindVersionsBy find =
      [](std::optional<std::uint64_t>,
         std::chrono::steady_clock::time_point) -> Result<std::optional<KeyVersions>> {
    // The fallback must not ask for versions: if this were called, its error would come back in
    // place of kV3.
    return Error("unused");
  };
  struct Case {
    const char* label;
    std::optional<std::string> device;
    std::string line;
  };
  const Case cases[] = {
      {"unknown", std::nullopt,
       "vol1: the volume's device is unknown, so the key's version cannot be chosen: fetching "
       "the latest\n"},
      {"not LUKS", plain,
       "vol1: " + plain +
           " is not a LUKS device, so the key's version cannot be chosen: fetching the latest\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::ostringstream out;
    latest_calls = 0;
    const FetchTry fetch = VersionedFetch("vol1", "vol1", c.device, platform, latest, find, out);
    // Two tries with the same function: `latest` is called each time, while the line is written
    // once, because the flag belongs to the function and not to the try.
    for (int i = 0; i < 2; ++i) {
      Result<std::string> key = fetch(platform.Now() + std::chrono::seconds(5));
      EXPECT_TRUE(key && *key == kV3);
    }
    EXPECT_EQ(latest_calls, 2);
    EXPECT_EQ(out.str(), c.line);
  }

  std::ostringstream out;
  // Only a path; the file is not created.
  const std::string never = dir.File("never");
  Result<std::string> key = VersionedFetch("vol1", "vol1", never, platform, latest, find,
                                           out)(platform.Now() + std::chrono::seconds(3));
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message(), "device " + never + " did not appear");
  EXPECT_EQ(key.error().kind(), ErrorKind::kPassing);
  // A device that is absent is not one that cannot be read: the try fails without the fallback and
  // its line, so a later try can still choose the version.
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace diskwarden::fetchkey
