/*
 * Finds the key text that opens a volume and wraps the search in a try that can be repeated. The
 * function from VersionedFetch waits for the device, opens it as LUKS and calls ChooseKey; without
 * a readable volume it turns to `latest`. ChooseKey follows the token when there is one and
 * otherwise tests the exported versions from the newest down. Both ways test a text on the volume
 * before returning it, and wipe the fetched versions when they leave.
 */
#include "boot/fetch_key/version_choice.h"

#include <memory>

#include "boot/fetch_key/device.h"
#include "internal/utils/wipe.h"
#include "luks/token.h"

namespace diskwarden::fetchkey {
namespace {

using std::chrono::steady_clock;

// Wipes the texts of the versions not handed over.
class WipeTexts {
 public:
  // Keeps a reference, so it must be declared after the KeyVersions it wipes and be destroyed
  // first.
  explicit WipeTexts(KeyVersions& versions) : versions_(versions) {}
  WipeTexts(const WipeTexts&) = delete;
  WipeTexts& operator=(const WipeTexts&) = delete;
  // Runs on every return, errors included. The returned key is a separate copy made before this,
  // so it survives the wipe.
  ~WipeTexts() {
    for (auto& [v, text] : versions_.texts) Wipe(text.data(), text.size());
  }

 private:
  KeyVersions& versions_;
};

std::string Enroll(const luks::Volume& volume, const std::string& name) {
  return "open the volume with the recovery passphrase, then run diskwarden-luks enroll " +
         volume.path() + " " + name;
}

// The slot `text` opens; errors as libcryptsetup's, passing.
Result<std::optional<int>> SlotOf(const luks::Volume& volume, const std::string& text) {
  Result<std::optional<int>> slot = volume.SlotOf(text);
  if (!slot) {
    return Error::Wrap("cannot test the key on " + volume.path() + ": ", slot.error())
        .As(ErrorKind::kPassing);
  }
  // An empty optional is a proper answer, not an error: the text opens no slot.
  return slot;
}

Result<std::string> TokenVersion(const luks::Volume& volume, const std::string& name,
                                 const luks::KeyToken& token, const FindVersions& find) {
  Result<std::optional<KeyVersions>> found = find(token.version);
  if (!found) return found.error();
  // There are two layers: a failed Result means the question failed, an empty optional means the
  // server has no such key.
  if (!*found) return Error("key " + name + " does not exist");
  KeyVersions& versions = **found;
  const WipeTexts wipe(versions);
  const std::string v = "key " + name + " version " + std::to_string(token.version);
  // This check and the next come before the lookup, so that a text missing afterwards can only be
  // a gap in the export, which another try may fill. With a token at 4 and a latest of 3, it ends
  // here for good.
  if (token.version > versions.latest) {
    return Error("key " + name + " has no version " + std::to_string(token.version) + " (latest " +
                 std::to_string(versions.latest) + "), which the volume's token records");
  }
  if (token.version < versions.min_decryption) {
    return Error(v + " is retired on the server (minimum decryption version " +
                 std::to_string(versions.min_decryption) + "): " + Enroll(volume, name));
  }
  auto text = versions.texts.find(token.version);
  if (text == versions.texts.end()) {
    return Error(v + " was not in the server's export").As(ErrorKind::kPassing);
  }
  Result<std::optional<int>> slot = SlotOf(volume, text->second);
  if (!slot) return slot.error();
  // A negative slot means that the token names none, so any slot will do.
  if (token.slot < 0) {
    if (!*slot) return Error(v + " opens no key slot of " + volume.path());
  } else if (*slot != token.slot) {
    // Reached both when the text opens another slot and when it opens none, since an empty
    // optional is unequal to every number.
    return Error(v + " does not open key slot " + std::to_string(token.slot) + " of " +
                 volume.path() + ", which the volume's token records");
  }
  return std::string(text->second);
}

Result<std::string> NewestThatOpens(const luks::Volume& volume, const std::string& name,
                                    const FindVersions& find) {
  Result<std::optional<KeyVersions>> found = find(std::nullopt);
  if (!found) return found.error();
  if (!*found) return Error("key " + name + " does not exist");
  KeyVersions& versions = **found;
  const WipeTexts wipe(versions);
  // Highest version first, so the first hit is the newest that opens the volume.
  for (auto it = versions.texts.rbegin(); it != versions.texts.rend(); ++it) {
    Result<std::optional<int>> slot = SlotOf(volume, it->second);
    // A failed test ends the search; going on could hand over an older version although a newer
    // one fits.
    if (!slot) return slot.error();
    if (*slot) return std::string(it->second);
  }
  std::string why = "no version of key " + name;
  // The range needs a first and a last element, so it is left out for an empty export.
  if (!versions.texts.empty()) {
    why += " (" + std::to_string(versions.texts.begin()->first) + " to " +
           std::to_string(versions.texts.rbegin()->first) + ")";
  }
  why += " opens a key slot of " + volume.path();
  if (versions.min_decryption > 1) {
    why += "; versions below " + std::to_string(versions.min_decryption) +
           " are retired on the server: if it holds one, " + Enroll(volume, name);
  }
  return Error(why);
}

}  // namespace

Result<std::string> ChooseKey(const luks::Volume& volume, const std::string& key_name,
                              const FindVersions& find) {
  if (auto token = luks::FindKeyToken(volume, key_name)) {
    // A token's failure is final: the other versions are not tried in its place.
    return TokenVersion(volume, key_name, token->token, find);
  }
  return NewestThatOpens(volume, key_name, find);
}

FetchTry VersionedFetch(const std::string& volume_name, const std::string& key_name,
                        const std::optional<std::string>& device, const Platform& platform,
                        const FetchLatest& latest, const FindVersionsBy& find, std::ostream& out) {
  // Shared, because copying the returned function must not make the line appear again.
  auto told = std::make_shared<bool>(false);
  // once per run: a volume that cannot be read keeps working as before, with the latest
  auto fallback = [=, &out](const std::string& why,
                            steady_clock::time_point deadline) -> Result<std::string> {
    if (!latest) {
      return Error(why + ", so the key cannot be checked against the volume", ErrorKind::kLasting);
    }
    if (!*told) {
      out << volume_name << ": " << why
          << ", so the key's version cannot be chosen: fetching the latest" << std::endl;
      *told = true;
    }
    return latest(deadline);
  };
  // Holds `platform` and, through `fallback`, `out` by reference: both must outlive the returned
  // function.
  return [=, &platform](steady_clock::time_point deadline) -> Result<std::string> {
    if (!device) return fallback("the volume's device is unknown", deadline);
    if (!AwaitDevice(*device, deadline, platform)) {
      // AwaitDevice gives false for an interruption as well as for a passed deadline, so the two
      // are told apart here.
      if (platform.Interrupted()) return Error("interrupted", ErrorKind::kInterrupted);
      return Error("device " + *device + " did not appear", ErrorKind::kPassing);
    }
    Result<luks::Volume> volume = luks::Volume::Open(*device);
    if (!volume) return fallback(volume.error().message(), deadline);
    return ChooseKey(*volume, key_name,
                     [&](std::optional<std::uint64_t> version) { return find(version, deadline); });
  };
}

}  // namespace diskwarden::fetchkey
