// The transit engine: key read, list, create, rotate, config, delete and export.
#include <algorithm>

#include "tools/baosim/json_body.h"
#include "tools/baosim/json_writer.h"
#include "tools/baosim/model.h"

namespace diskwarden::baosim {
namespace {

// Key types with simulated key material, and their key sizes in bytes.
size_t MaterialSize(std::string_view type) {
  if (type == "aes128-gcm96") return 16;
  if (type == "aes256-gcm96" || type == "chacha20-poly1305") return 32;
  // Zero means that no material can be made. CreateKey and AddKey both refuse such a type, so
  // AddVersion is not asked to build an empty key.
  return 0;
}

// Only chooses the error text for a refused type: rsa-2048 is reported as not simulated, aes512 as
// unknown. Because one side is a string_view, find compares the text and not the pointers.
bool KnownButNotSimulated(std::string_view type) {
  static const char* const kTypes[] = {
      "ed25519",           "ecdsa-p256", "ecdsa-p384",  "ecdsa-p521",  "rsa-2048",    "rsa-3072",
      "rsa-4096",          "hmac",       "managed_key", "aes128-cmac", "aes192-cmac", "aes256-cmac",
      "xchacha20-poly1305"};
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

// Transit tests the shape of a path before its operation, so a wrong path gives 404 whatever the
// method, and 405 means that the path itself exists.
HttpResponse UnsupportedPath() { return ErrorResponse(404, {MultiError("unsupported path")}); }
HttpResponse UnsupportedOperation() {
  return ErrorResponse(405, {MultiError("unsupported operation")});
}

}  // namespace

// Stamps the version in whole seconds, dropping any fraction. The material stays empty until
// AddVersion fills it.
KeyVersion Model::NewVersion() {
  KeyVersion v;
  v.created_unix =
      std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch()).count();
  return v;
}

// Needs key.type to be set, since the type decides how many bytes are drawn. The counter is raised
// before it is used as the index, so latest_version is always the number of the version just
// stored.
void Model::AddVersion(TransitKey& key) {
  KeyVersion v = NewVersion();
  v.material = RandomBytes(random_, MaterialSize(key.type));
  v.hmac = RandomBytes(random_, 32);
  key.latest_version += 1;
  key.versions[key.latest_version] = std::move(v);
}

// Returns a pointer into the stored key, or null when the namespace or the name is unknown. It
// looks up with find so that a miss adds nothing to the map. A lookup can change the key, because
// an overdue automatic rotation is carried out here.
TransitKey* Model::FindKey(const std::string& ns, const std::string& name) {
  auto space = keys_.find(ns);
  if (space == keys_.end()) return nullptr;
  auto it = space->second.find(name);
  if (it == space->second.end()) return nullptr;
  TransitKey& key = it->second;
  // The check for versions protects the rbegin() below, and a period of 0 switches rotation off.
  if (key.auto_rotate_period > 0 && !key.versions.empty()) {
    int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch()).count();
    // One new version however many periods went by, as the server's periodic check adds.
    if (now - key.versions.rbegin()->second.created_unix >= key.auto_rotate_period) {
      // The new version is stamped with the present time, so the next rotation is counted from
      // now. With a period of 3600 and a lookup 9000 seconds after the last version, the next one
      // is due at 12600, not at 10800.
      AddVersion(key);
    }
  }
  return &key;
}

// Calls FindKey for its side effect and drops the result. Rotation changes keys in place and
// neither adds nor removes map entries, so the loops may go on while it happens.
void Model::RotateDueKeys() {
  for (const auto& [ns, keys] : keys_) {
    for (const auto& [name, key] : keys) FindKey(ns, name);
  }
}

// Builds the data part of an answer that shows a key. The order of the calls is the order of the
// fields on the wire, which clients and tests see byte for byte. Two fields appear for derived
// keys only, and several are constants because the model has no state for them.
std::string Model::KeyRecord(const TransitKey& key) const {
  JsonWriter w;
  // clang-format off
  w.BeginObject()
      .Key("allow_plaintext_backup").Bool(key.allow_plaintext_backup)
      .Key("auto_rotate_period").Int(key.auto_rotate_period);
  // clang-format on
  if (key.derived) w.Key("convergent_encryption").Bool(key.convergent);
  // clang-format off
  w.Key("deletion_allowed").Bool(key.deletion_allowed)
      .Key("derived").Bool(key.derived)
      .Key("exportable").Bool(key.exportable)
      .Key("imported_key").Bool(false);
  // clang-format on
  if (key.derived) w.Key("kdf").String("hkdf_sha256");
  // Versions in the order of their names as text, as the server's map encoding sorts them.
  std::map<std::string, int64_t> versions;
  // Using text as the map key gives the order 1, 10, 2 for a key with ten versions, where the
  // numeric map would give 1, 2, 10.
  for (const auto& [n, v] : key.versions) versions[std::to_string(n)] = v.created_unix;
  w.Key("keys").BeginObject();
  for (const auto& [n, created] : versions) w.Key(n).Int(created);
  // clang-format off
  w.EndObject()
      .Key("latest_version").Int(key.latest_version)
      .Key("min_available_version").Int(0)
      .Key("min_decryption_version").Int(key.min_decryption_version)
      .Key("min_encryption_version").Int(key.min_encryption_version)
      .Key("name").String(key.name)
      .Key("soft_deleted").Bool(false)
      .Key("supports_decryption").Bool(true)
      .Key("supports_derivation").Bool(true)
      .Key("supports_encryption").Bool(true)
      .Key("supports_signing").Bool(false)
      .Key("type").String(key.type)
      .EndObject();
  // clang-format on
  return w.Take(false);
}

// Splits the path below the mount and picks the handler. The operation is read only after the path
// has matched a route.
HttpResponse Model::Transit(Call& call) {
  std::string_view sub = call.rel;
  // The prefix is eight characters long; the min keeps a shorter path from cutting past its end
  // and leaves it empty, which falls through to the unsupported path answer.
  sub.remove_prefix(std::min<size_t>(sub.size(), 8));  // "transit/"
  if (sub == "keys" || sub == "keys/") {
    return call.op == "list" ? ListKeys(call) : UnsupportedOperation();
  }
  if (sub.substr(0, 5) == "keys/") {
    std::string_view rest = sub.substr(5);
    // A valid name holds no slash, so a path such as vol1/rotate fails this test and is split at
    // its slash further down.
    if (ValidName(rest)) {
      std::string name(rest);
      if (call.op == "read") return ReadKey(call, name);
      if (call.op == "update") return CreateKey(call, name);
      if (call.op == "delete") return DeleteKey(call, name);
      return UnsupportedOperation();
    }
    auto slash = rest.find('/');
    if (slash == std::string_view::npos || !ValidName(rest.substr(0, slash))) {
      return UnsupportedPath();
    }
    std::string name(rest.substr(0, slash));
    std::string_view action = rest.substr(slash + 1);
    // An unknown action is refused before the method is looked at, so it gives 404 for any method,
    // while GET on rotate gives 405.
    if (action != "rotate" && action != "config") return UnsupportedPath();
    if (call.op != "update") return UnsupportedOperation();
    return action == "rotate" ? RotateKey(call, name) : ConfigKey(call, name);
  }
  // For example, export/encryption-key/vol1/v2 yields the type encryption-key, the name vol1 and
  // the version v2. The type only has to look like a name here; ExportKey decides whether it is a
  // real one.
  if (sub.substr(0, 7) == "export/") {
    std::string_view rest = sub.substr(7);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos || !ValidName(rest.substr(0, slash))) {
      return UnsupportedPath();
    }
    std::string type(rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
    slash = rest.find('/');
    // Without a second slash the position is npos, and substr then takes all that is left as the
    // name.
    std::string name(rest.substr(0, slash));
    if (!ValidName(name)) return UnsupportedPath();
    std::string version;
    if (slash != std::string_view::npos) {
      version = std::string(rest.substr(slash + 1));
      if (version.empty()) return UnsupportedPath();
    }
    if (call.op != "read") return UnsupportedOperation();
    // A null pointer asks for every available version, which differs from an empty version text;
    // that was already refused above.
    return ExportKey(call, type, name, slash == std::string_view::npos ? nullptr : &version);
  }
  return UnsupportedPath();
}

HttpResponse Model::ReadKey(Call& call, const std::string& name) {
  const TransitKey* key = FindKey(call.ns, name);
  if (key == nullptr) return ErrorResponse(404, {});
  return JsonResponse(200, SuccessBody(KeyRecord(*key), {}));
}

HttpResponse Model::ListKeys(Call& call) {
  // The index operator may create an empty entry for the namespace, which does no harm because an
  // empty entry and a missing one give the same 404.
  const auto& keys = keys_[call.ns];
  if (keys.empty()) return ErrorResponse(404, {});
  std::vector<std::string> names;
  for (const auto& [name, key] : keys) names.push_back(name);
  JsonWriter w;
  w.BeginObject().Key("keys").StringArray(names).EndObject();
  return JsonResponse(200, SuccessBody(w.Take(false), {}));
}

// Checks the whole request before looking for the key, so bad parameters are refused even when the
// key exists. If it does exist, the stored record is returned unchanged with a warning.
HttpResponse Model::CreateKey(Call& call, const std::string& name) {
  const JsonObject& p = call.params;
  auto derived = GetBoolField(p, "derived");
  auto convergent = GetBoolField(p, "convergent_encryption");
  auto type = GetStringField(p, "type");
  auto key_size = GetIntField(p, "key_size");
  auto exportable = GetBoolField(p, "exportable");
  auto backup = GetBoolField(p, "allow_plaintext_backup");
  auto rotate = GetDurationField(p, "auto_rotate_period");
  // Each parsed field is either an error or an optional value. This check must come before the
  // first use of -> below, which is valid only for fields without an error.
  if (const Error* e =
          FirstError(derived, convergent, type, key_size, exportable, backup, rotate)) {
    return ErrorResponse(400, {e->message()});
  }
  int64_t period = rotate->value_or(0);
  // Besides 1 to 3599 this also catches negative periods. Exactly 3600 is accepted, and 0 means no
  // automatic rotation.
  if (period != 0 && period < 3600) {
    return ErrorResponse(400, {"auto rotate period must be 0 to disable or at least an hour"});
  }
  if (!derived->value_or(false) && convergent->value_or(false)) {
    return ErrorResponse(400, {"convergent encryption requires derivation to be enabled"});
  }
  std::string key_type = type->value_or("aes256-gcm96");
  if (MaterialSize(key_type) == 0) {
    if (KnownButNotSimulated(key_type)) {
      return ErrorResponse(400, {"baosim does not simulate key type " + key_type});
    }
    return ErrorResponse(400, {"unknown key type " + key_type});
  }
  if (key_size->value_or(0) != 0) {
    return ErrorResponse(400, {"key_size is not valid for algorithm " + key_type});
  }
  if (const TransitKey* existing = FindKey(call.ns, name)) {
    return JsonResponse(200,
                        SuccessBody(KeyRecord(*existing), {"key " + name + " already existed"}));
  }
  TransitKey key;
  key.name = name;
  key.type = key_type;
  key.exportable = exportable->value_or(false);
  key.derived = derived->value_or(false);
  key.convergent = convergent->value_or(false);
  key.allow_plaintext_backup = backup->value_or(false);
  key.auto_rotate_period = period;
  // Comes after the type is set, because the type fixes the size of the new material.
  AddVersion(key);
  // The assignment yields the key inside the map, so the answer is built from the stored key and
  // not from the local one that was just moved away.
  const TransitKey& stored = keys_[call.ns][name] = std::move(key);
  return JsonResponse(200, SuccessBody(KeyRecord(stored), {}));
}

// Works on the map directly because it needs an iterator to erase. All versions go with the key,
// and a later create under the same name starts again with new material.
HttpResponse Model::DeleteKey(Call& call, const std::string& name) {
  auto& keys = keys_[call.ns];
  auto it = keys.find(name);
  if (it == keys.end()) {
    return ErrorResponse(400,
                         {"error deleting policy " + name + ": could not delete key; not found"});
  }
  if (!it->second.deletion_allowed) {
    return ErrorResponse(
        400, {"error deleting policy " + name + ": deletion is not allowed for this key"});
  }
  keys.erase(it);
  return NoContentResponse();
}

HttpResponse Model::RotateKey(Call& call, const std::string& name) {
  TransitKey* key = FindKey(call.ns, name);
  if (key == nullptr) return ErrorResponse(400, {"key not found"});
  AddVersion(*key);
  return JsonResponse(200, SuccessBody(KeyRecord(*key), {}));
}

// Fields missing from the request keep their stored values. The new settings are built up in a
// copy that replaces the stored key only after the last check has passed.
HttpResponse Model::ConfigKey(Call& call, const std::string& name) {
  TransitKey* found = FindKey(call.ns, name);
  if (found == nullptr) {
    return ErrorResponse(400, {"no existing key named " + name + " could be found"});
  }
  const JsonObject& p = call.params;
  auto min_dec = GetIntField(p, "min_decryption_version");
  auto min_enc = GetIntField(p, "min_encryption_version");
  auto deletion = GetBoolField(p, "deletion_allowed");
  auto exportable = GetBoolField(p, "exportable");
  auto backup = GetBoolField(p, "allow_plaintext_backup");
  auto rotate = GetDurationField(p, "auto_rotate_period");
  if (const Error* e = FirstError(min_dec, min_enc, deletion, exportable, backup, rotate)) {
    return ErrorResponse(400, {e->message()});
  }
  // Checked on a copy so that a refused request changes nothing.
  TransitKey key = *found;
  std::vector<std::string> warnings;
  if (min_dec->has_value()) {
    int64_t v = **min_dec;
    if (v < 0) return ErrorResponse(400, {"min decryption version cannot be negative"});
    // Zero is raised to 1, the lowest version number there is, and the client learns of it through
    // a warning instead of an error.
    if (v == 0) {
      v = 1;
      warnings.push_back(
          "since Vault 0.3, transit key numbering starts at 1; forcing minimum to 1");
    }
    if (v > key.latest_version) {
      return ErrorResponse(400, {"cannot set min decryption version of " + std::to_string(v) +
                                 ", latest key version is " + std::to_string(key.latest_version)});
    }
    key.min_decryption_version = v;
  }
  if (min_enc->has_value()) {
    // Unlike the decryption minimum, 0 is kept here and exempts the key from the comparison below.
    int64_t v = **min_enc;
    if (v < 0) return ErrorResponse(400, {"min encryption version cannot be negative"});
    if (v > key.latest_version) {
      return ErrorResponse(400, {"cannot set min encryption version of " + std::to_string(v) +
                                 ", latest key version is " + std::to_string(key.latest_version)});
    }
    key.min_encryption_version = v;
  }
  // Runs after both fields are merged, so a request that changes one is compared with the stored
  // value of the other. With a stored encryption minimum of 1, raising only the decryption minimum
  // to 2 is refused.
  if (key.min_encryption_version > 0 && key.min_encryption_version < key.min_decryption_version) {
    return ErrorResponse(400,
                         {"min encryption version " + std::to_string(key.min_encryption_version) +
                          " must be greater than or equal to min decryption version " +
                          std::to_string(key.min_decryption_version)});
  }
  // Deletion can be switched both ways, so any value given is taken over. The two switches below
  // react only to true.
  if (deletion->has_value()) key.deletion_allowed = **deletion;
  if (exportable->value_or(false)) key.exportable = true;  // never switched back off
  if (backup->value_or(false)) key.allow_plaintext_backup = true;
  if (rotate->has_value()) {
    int64_t period = **rotate;
    if (period != 0 && period < 3600) {
      return ErrorResponse(400, {"auto rotate period must be 0 to disable or at least an hour"});
    }
    key.auto_rotate_period = period;
  }
  *found = std::move(key);
  return JsonResponse(200, SuccessBody(KeyRecord(*found), warnings));
}

// The checks run in a fixed order that decides which error is seen: type, existence,
// exportability, then whether the key can sign. A null version exports the whole set.
HttpResponse Model::ExportKey(Call& call, const std::string& type, const std::string& name,
                              const std::string* version) {
  bool encryption = type == "encryption-key";
  bool hmac = type == "hmac-key";
  bool public_part = type == "public-key" || type == "certificate-chain";
  if (!encryption && !hmac && !public_part && type != "signing-key") {
    return ErrorResponse(400, {"invalid export type: " + type});
  }
  const TransitKey* found = FindKey(call.ns, name);
  if (found == nullptr) return ErrorResponse(404, {});
  const TransitKey& key = *found;
  if (!key.exportable && !public_part) {
    return ErrorResponse(400, {"private key material is not exportable"});
  }
  // Public parts and signing keys end here, so past this point the type is either encryption-key
  // or hmac-key and the lambda below needs to choose between just two fields.
  if (!encryption && !hmac) return ErrorResponse(400, {"signing not supported for the key"});
  std::map<std::string, std::string> out;
  auto text = [&](const KeyVersion& v) { return Base64(encryption ? v.material : v.hmac); };
  if (version == nullptr) {
    // Versions below the minimum decryption version are archived out of the working set.
    for (const auto& [n, v] : key.versions) {
      if (n >= key.min_decryption_version) out[std::to_string(n)] = text(v);
    }
  } else {
    std::optional<int64_t> number;
    if (*version == "latest") {
      number = key.latest_version;
    } else {
      std::string_view digits = *version;
      // Only one leading v is removed: v2 becomes 2, while vx leaves x, which is not a number and
      // is refused.
      if (!digits.empty() && digits[0] == 'v') digits.remove_prefix(1);
      number = ParseDecimal(digits);
      if (!number) return ErrorResponse(400, {"invalid key version"});
    }
    // Comes before the lookup, so 0 is reported as below the minimum, and only numbers at or above
    // it can be reported as missing.
    if (*number < key.min_decryption_version) {
      return ErrorResponse(400, {"version for export is below minimum decryption version"});
    }
    auto v = key.versions.find(*number);
    if (v == key.versions.end()) {
      return ErrorResponse(400, {"version does not exist or cannot be found"});
    }
    out[std::to_string(*number)] = text(v->second);
  }
  JsonWriter w;
  w.BeginObject().Key("keys").BeginObject();
  for (const auto& [n, t] : out) w.Key(n).String(t);
  w.EndObject().Key("name").String(key.name).Key("type").String(key.type).EndObject();
  return JsonResponse(200, SuccessBody(w.Take(false), {}));
}

// Adds a key directly, without a request or a token. The caller supplies the name, type and
// settings, while the versions are generated here and share the clock's present time.
Status Model::AddKey(const std::string& ns_raw, TransitKey key, int64_t versions) {
  std::string ns = NormalizeNamespace(ns_raw);
  if (!NamespaceExists(ns)) return Error("namespace not found");
  if (!ValidName(key.name)) return Error("invalid key name");
  if (MaterialSize(key.type) == 0) return Error("baosim does not simulate key type " + key.type);
  if (versions < 1 || versions > 1000) return Error("versions must be between 1 and 1000");
  // Reached only with a normalized, existing namespace, so the map is indexed by the same form of
  // the name that the rest of the model looks up.
  auto& keys = keys_[ns];
  if (keys.count(key.name) > 0) return Error("key " + key.name + " already existed");
  // Discards any versions the caller passed in, so that numbering starts at 1 and ends at the
  // requested count.
  key.versions.clear();
  key.latest_version = 0;
  for (int64_t n = 1; n <= versions; ++n) AddVersion(key);
  std::string name = key.name;
  keys[name] = std::move(key);
  return {};
}

}  // namespace diskwarden::baosim
