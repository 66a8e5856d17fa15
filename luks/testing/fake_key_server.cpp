/*
 * Plays the key server from memory. A key is just its count of versions, and KeyText derives each
 * version's text from name and number, so tests can work out the same text without asking. The
 * KeyServer calls log themselves first, then apply the failures a test has set.
 */
#include "luks/testing/fake_key_server.h"

namespace diskwarden::luks::test {

std::string FakeKeyServer::KeyText(std::string_view name, std::size_t v) {
  return "key-text-of-" + std::string(name) + "-version-" + std::to_string(v) + "-padding-padding";
}

void FakeKeyServer::Add(const std::string& name, std::size_t versions) { keys_[name] = versions; }

std::size_t FakeKeyServer::Versions(const std::string& name) const {
  auto it = keys_.find(name);
  return it == keys_.end() ? 0 : it->second;
}

std::string FakeKeyServer::Latest(const std::string& name) const {
  return KeyText(name, Versions(name));
}

Result<std::optional<ServerKey>> FakeKeyServer::Existing(std::string_view name) {
  calls.push_back("existing " + std::string(name));
  // Each failure is used up by one call, and Versions draws on the same counter. The error's
  // second line lets tests see whether only the first is shown.
  if (existing_failures > 0) {
    --existing_failures;
    return Error("approle login failed: unexpected HTTP status 503 Service Unavailable\nmore");
  }
  auto it = keys_.find(name);
  if (it == keys_.end()) return std::optional<ServerKey>();
  return std::optional<ServerKey>(ServerKey{it->second, KeyText(name, it->second)});
}

Result<std::optional<ServerVersions>> FakeKeyServer::Versions(
    std::string_view name, std::optional<std::uint64_t> version) {
  calls.push_back("versions " + std::string(name) +
                  (version ? " " + std::to_string(*version) : std::string()));
  if (existing_failures > 0) {
    --existing_failures;
    return Error("approle login failed: unexpected HTTP status 503 Service Unavailable\nmore");
  }
  auto it = keys_.find(name);
  if (it == keys_.end()) return std::optional<ServerVersions>();
  auto min = min_decryption.find(name);
  ServerVersions got{it->second, min == min_decryption.end() ? 1 : min->second, {}};
  for (std::uint64_t v = got.min_decryption; v <= got.latest; ++v) {
    // With latest 3 and a minimum of 2, versions 2 and 3 are returned; asking for version 1 yields
    // no texts, yet latest is still filled in.
    if (!version || *version == v) got.texts.emplace(v, KeyText(name, v));
  }
  return std::optional<ServerVersions>(std::move(got));
}

Status FakeKeyServer::Create(std::string_view name) {
  calls.push_back("create " + std::string(name));
  if (keys_.find(name) == keys_.end()) keys_.emplace(std::string(name), 1);
  return {};
}

Result<std::string> FakeKeyServer::Rotate(std::string_view name) {
  calls.push_back("rotate " + std::string(name));
  // Added before any check, so a refused rotation also makes the following lookups fail.
  existing_failures += existing_failures_after_rotation;
  auto it = keys_.find(name);
  if (it == keys_.end()) return Error("key does not exist");
  if (refuse_rotation) return Error("could not rotate key. Err: permission denied\nmore");
  if (rotate_returns_old) return KeyText(name, it->second);
  ++it->second;
  // The count has already gone up: the new version exists although the caller gets an error.
  if (rotate_without_export) return Error("could not get key. Err: permission denied");
  return KeyText(name, it->second);
}

}  // namespace diskwarden::luks::test
