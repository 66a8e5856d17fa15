/*
 * Checks key names, sends the requests the key operations are built from, and turns each answer
 * into a plain value or an error that says which step failed. The steps neither log in nor revoke,
 * so the caller does both around them on the same client. An answer may be an error, no record, or
 * a record; no record means an absent key to the reads and a format error to the exports. Nothing
 * is remembered between calls, so a key found by one step may be gone at the next.
 */
#include "internal/key_steps.h"

#include <charconv>

#include "internal/utils/bao/openbao.h"
#include "internal/utils/quote.h"

namespace diskwarden {

// Refuses names that would alter the request path. Other odd characters pass and are escaped in
// the URL: "a b" is sent as a%20b.
Status checkKeyName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return Error(Quote(name) + " is not a valid key name: it must be one path segment");
  }
  return {};
}

// An absent key is a successful answer without a record, hence false and not an error. A record
// counts even when its data is null.
Result<bool> checkKeyExists(bao::Client& client, std::string_view name) {
  auto answer = bao::Send(client, bao::KeyReadRequest(name));
  if (!answer) return Error::Wrap("could not get key. Err: ", answer.error());
  return answer->has_value();
}

// Success yields no key text; that takes an export afterwards.
Status createKey(bao::Client& client, std::string_view name) {
  auto answer = bao::Send(client, bao::KeyCreateRequest(name));
  if (!answer) return Error::Wrap("could not create key. Err: ", answer.error());
  return {};
}

namespace {

// A version number as the server writes it: decimal digits, no sign.
std::optional<std::uint64_t> VersionNumber(const std::string& text) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Parsing stops at the first non-digit, so "1a" fails the end check. 18446744073709551615 still
  // fits, and one more sets ec.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

// The latest export's one member: the name the answer gives the version, and its text.
struct LatestExport {
  // Kept as text, since exportKey accepts any name here.
  std::string version;
  std::string text;  // a secret
};

Result<LatestExport> ExportLatest(bao::Client& client, std::string_view name) {
  auto answer = bao::Send(client, bao::ExportLatestRequest(name));
  if (!answer) return Error::Wrap("could not get key. Err: ", answer.error());
  // No record, no data, or anything but one text member: nothing usable to hand out.
  const std::optional<bao::SecretRecord>& record = *answer;
  if (!record || !record->data) return Error("unexpected key data format");
  auto keys = record->data->find("keys");
  // Exactly one member is required, which also makes the begin() below valid.
  if (keys == record->data->end() || !keys->second.is_object() || keys->second.object.size() != 1) {
    return Error("unexpected key data format");
  }
  const auto& [version, key] = *keys->second.object.begin();
  if (!key.is_string()) return Error("unexpected key data format");
  if (key.text.empty()) return Error("could not get key");
  return LatestExport{version, key.text};
}

}  // namespace

// Ignores the version's name, so it succeeds where exportKeyVersion may refuse the same answer.
Result<std::string> exportKey(bao::Client& client, std::string_view name) {
  auto exported = ExportLatest(client, name);
  if (!exported) return exported.error();
  return std::move(exported->text);
}

Result<ExportedKey> exportKeyVersion(bao::Client& client, std::string_view name) {
  auto exported = ExportLatest(client, name);
  if (!exported) return exported.error();
  const std::optional<std::uint64_t> version = VersionNumber(exported->version);
  if (!version) return Error("the server gave no version number for key " + std::string(name));
  return ExportedKey{*version, std::move(exported->text)};
}

// An empty optional means the key is absent; a record without a usable latest_version is an error.
Result<std::optional<KeyState>> readKeyState(bao::Client& client, std::string_view name) {
  auto answer = bao::Send(client, bao::KeyReadRequest(name));
  if (!answer) return Error::Wrap("could not get key. Err: ", answer.error());
  if (!answer->has_value()) return std::optional<KeyState>();
  const std::optional<JsonObject>& data = (*answer)->data;
  if (!data) return Error("unexpected key data format");
  auto number = [&](const char* member) -> std::optional<std::uint64_t> {
    auto found = data->find(member);
    if (found == data->end() || found->second.kind != JsonValue::Kind::kNumber) {
      return std::nullopt;
    }
    // JSON numbers are held as their text, so 2.50 or 1e3 is no version.
    return VersionNumber(found->second.text);
  };
  const std::optional<std::uint64_t> latest = number("latest_version");
  if (!latest) return Error("unexpected key data format");
  return std::optional<KeyState>(KeyState{*latest, number("min_decryption_version").value_or(0)});
}

// Without a version all are exported. One bad member fails the whole call, so no partial map is
// returned.
Result<std::map<std::uint64_t, std::string>> exportKeyVersions(
    bao::Client& client, std::string_view name, std::optional<std::uint64_t> version) {
  auto answer = bao::Send(
      client, version ? bao::ExportVersionRequest(name, *version) : bao::ExportAllRequest(name));
  if (!answer) return Error::Wrap("could not get key. Err: ", answer.error());
  const std::optional<bao::SecretRecord>& record = *answer;
  if (!record || !record->data) return Error("unexpected key data format");
  auto keys = record->data->find("keys");
  if (keys == record->data->end() || !keys->second.is_object() || keys->second.object.empty()) {
    return Error("unexpected key data format");
  }
  std::map<std::uint64_t, std::string> texts;
  for (const auto& [number, key] : keys->second.object) {
    const std::optional<std::uint64_t> n = VersionNumber(number);
    if (!n || !key.is_string()) return Error("unexpected key data format");
    if (key.text.empty()) return Error("could not get key");
    // Keyed by number, so 2 comes before 10.
    texts.emplace(*n, key.text);
  }
  return texts;
}

// Once this succeeds the new version exists, even if a later export fails.
Status rotateKey(bao::Client& client, std::string_view name) {
  auto answer = bao::Send(client, bao::KeyRotateRequest(name));
  if (!answer) return Error::Wrap("could not rotate key. Err: ", answer.error());
  return {};
}

// Deletion must first be allowed. If the second request fails, that setting stays on; the wrapped
// error tells which request it was.
Status deleteKey(bao::Client& client, std::string_view name) {
  auto configured = bao::Send(client, bao::KeyConfigRequest(name));
  if (!configured) return Error::Wrap("could not delete key. Err: ", configured.error());
  auto deleted = bao::Send(client, bao::KeyDeleteRequest(name));
  if (!deleted) return Error::Wrap("could not delete key. Err: ", deleted.error());
  return {};
}

}  // namespace diskwarden
