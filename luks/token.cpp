/*
 * Turns a KeyToken into the JSON stored in the LUKS2 header and back, and finds or updates the
 * token of one key. Reading is strict: text that lacks an expected member, or has one of the wrong
 * kind, is no token at all rather than a partial one. RecordKeyToken looks up the key by name
 * first, so a rewrite keeps the token's id and an unchanged token costs no header write.
 */
#include "luks/token.h"

#include <charconv>
#include <utility>

#include "internal/utils/json_reader.h"
#include "internal/utils/json_writer.h"

namespace diskwarden::luks {
namespace {

// The whole text must be the number: "12x" stops early and is refused, as are empty text and
// values too large for T. For an unsigned T, from_chars takes no minus sign, so "-1" is refused
// too.
template <typename T>
std::optional<T> ParseNumber(const std::string& text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string TokenJson(const KeyToken& token) {
  JsonValue slots = JsonValue::Array();
  // Slot 0 is a real slot, so only a negative one leaves the array empty; ParseToken reads an
  // empty array back as -1.
  if (token.slot >= 0) slots.array.push_back(JsonValue::String(std::to_string(token.slot)));
  // The order of the members as the token has always been written.
  const JsonMembers members = {
      {"type", JsonValue::String(kTokenType)},
      {"keyslots", std::move(slots)},
      {"key_name", JsonValue::String(token.key_name)},
      {"key_version", JsonValue::Number(std::to_string(token.version))},
  };
  return WriteJson(members, JsonLayout::kCompact);
}

std::optional<KeyToken> ParseToken(std::string_view json) {
  auto value = ReadFirstJsonValue(json);
  if (!value || !value->is_object()) return std::nullopt;
  const JsonObject& o = value->object;
  // A member of the wrong kind counts as missing. The pointers point into `value`, so they hold
  // only until ParseToken returns.
  auto member = [&](const char* name, JsonValue::Kind kind) -> const JsonValue* {
    auto it = o.find(name);
    return it != o.end() && it->second.kind == kind ? &it->second : nullptr;
  };
  const JsonValue* type = member("type", JsonValue::Kind::kString);
  const JsonValue* name = member("key_name", JsonValue::Kind::kString);
  const JsonValue* version = member("key_version", JsonValue::Kind::kNumber);
  const JsonValue* slots = member("keyslots", JsonValue::Kind::kArray);
  if (type == nullptr || type->text != kTokenType || name == nullptr || version == nullptr ||
      slots == nullptr) {
    return std::nullopt;
  }
  KeyToken token;
  token.key_name = name->text;
  auto v = ParseNumber<std::uint64_t>(version->text);
  if (!v) return std::nullopt;
  token.version = *v;
  if (!slots->array.empty()) {
    // KeyToken has room for one slot: a token listing two is refused rather than cut down to its
    // first.
    if (slots->array.size() != 1 || !slots->array[0].is_string()) return std::nullopt;
    auto slot = ParseNumber<int>(slots->array[0].text);
    if (!slot) return std::nullopt;
    token.slot = *slot;
  }
  return token;
}

std::optional<FoundToken> FindKeyToken(const Volume& volume, std::string_view name) {
  // Tokens come in id order, so the lowest id wins when two name the same key. One that does not
  // parse is passed over and cannot hide a later good one.
  for (const auto& [id, json] : volume.Tokens(kTokenType)) {
    auto token = ParseToken(json);
    if (token && token->key_name == name) return FoundToken{id, *token};
  }
  return std::nullopt;
}

Result<bool> RecordKeyToken(Volume& volume, const KeyToken& token) {
  if (!volume.has_tokens()) return false;
  auto found = FindKeyToken(volume, token.key_name);
  if (found && found->token == token) return false;
  // The id found makes this an overwrite in place; nullopt lets libcryptsetup pick a free id.
  auto id = volume.SetToken(found ? std::optional<int>(found->id) : std::nullopt, TokenJson(token));
  if (!id) return id.error();
  return true;
}

std::string DescribeToken(const KeyToken& token) {
  std::string text = "key " + token.key_name + " version " + std::to_string(token.version);
  if (token.slot < 0) return text + " in no key slot";
  return text + " in key slot " + std::to_string(token.slot);
}

}  // namespace diskwarden::luks
