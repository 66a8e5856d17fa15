#include "internal/utils/bao/secret.h"

#include <charconv>
#include <utility>

#include "internal/utils/json_reader.h"

namespace diskwarden::bao {
namespace {

using Kind = JsonValue::Kind;

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "a boolean";
    case Kind::kNumber:
      return "a number";
    case Kind::kString:
      return "a string";
    case Kind::kArray:
      return "an array";
    case Kind::kObject:
      return "an object";
  }
  return "a value";
}

Error TypeError(const std::string& where, const JsonValue& v, const char* wanted) {
  return Error("cannot decode the answer: \"" + where + "\" holds " + KindName(v.kind) + ", not " +
               wanted);
}

// Each reader leaves the field as it is for null, as the field's zero value stands for it.
Status ReadText(const std::string& where, const JsonValue& v, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return TypeError(where, v, "a string");
  out = v.text;
  return {};
}

Status ReadFlag(const std::string& where, const JsonValue& v, bool& out) {
  if (v.is_null()) return {};
  if (v.kind != Kind::kBool) return TypeError(where, v, "a boolean");
  out = v.boolean;
  return {};
}

Status ReadInteger(const std::string& where, const JsonValue& v, int64_t& out) {
  if (v.is_null()) return {};
  if (v.kind != Kind::kNumber) return TypeError(where, v, "an integer");
  const char* first = v.text.data();
  const char* last = first + v.text.size();
  int64_t n = 0;
  auto [end, ec] = std::from_chars(first, last, n);
  if (ec != std::errc() || end != last) {
    return Error("cannot decode the answer: \"" + where + "\" holds the number " + v.text +
                 ", not a 64-bit integer");
  }
  out = n;
  return {};
}

Status ReadTexts(const std::string& where, const JsonValue& v, std::vector<std::string>& out) {
  if (v.is_null()) return {};
  if (v.kind != Kind::kArray) return TypeError(where, v, "an array of strings");
  out.clear();
  for (size_t i = 0; i < v.array.size(); ++i) {
    std::string item;
    if (Status s = ReadText(where + "[" + std::to_string(i) + "]", v.array[i], item); !s) return s;
    out.push_back(std::move(item));
  }
  return {};
}

Status ReadTextMap(const std::string& where, const JsonValue& v,
                   std::map<std::string, std::string>& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return TypeError(where, v, "an object of strings");
  out.clear();
  for (const auto& [name, item] : v.object) {
    if (Status s = ReadText(where + "." + name, item, out[name]); !s) return s;
  }
  return {};
}

bool IsDigits(std::string_view s, size_t n) {
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
bool IsRfc3339(std::string_view s) {
  if (!IsDigits(s, 4) || s.size() < 20 || s[4] != '-' || !IsDigits(s.substr(5), 2) || s[7] != '-' ||
      !IsDigits(s.substr(8), 2) || (s[10] != 'T' && s[10] != 't') || !IsDigits(s.substr(11), 2) ||
      s[13] != ':' || !IsDigits(s.substr(14), 2) || s[16] != ':' || !IsDigits(s.substr(17), 2)) {
    return false;
  }
  s.remove_prefix(19);
  if (s[0] == '.') {
    size_t n = 1;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    if (n == 1) return false;
    s.remove_prefix(n);
  }
  if (s == "Z" || s == "z") return true;
  return s.size() == 6 && (s[0] == '+' || s[0] == '-') && IsDigits(s.substr(1), 2) && s[3] == ':' &&
         IsDigits(s.substr(4), 2);
}

// Calls `member(name, value)` for every member of an object; null is left alone.
template <typename F>
Status ForEachMember(const std::string& where, const JsonValue& v, F&& member) {
  if (v.is_null()) return {};
  if (!v.is_object()) return TypeError(where, v, "an object");
  for (const auto& [name, item] : v.object) {
    if (Status s = member(name, item); !s) return s;
  }
  return {};
}

std::string Join(const std::string& where, const std::string& name) {
  return where.empty() ? name : where + "." + name;
}

Status ReadMfaMethod(const std::string& where, const JsonValue& v, MfaMethod& out) {
  return ForEachMember(where, v, [&](const std::string& name, const JsonValue& item) -> Status {
    const std::string at = Join(where, name);
    if (name == "type") return ReadText(at, item, out.type);
    if (name == "id") return ReadText(at, item, out.id);
    if (name == "uses_passcode") return ReadFlag(at, item, out.uses_passcode);
    if (name == "name") return ReadText(at, item, out.name);
    return {};
  });
}

Status ReadMfaConstraint(const std::string& where, const JsonValue& v, MfaConstraint& out) {
  return ForEachMember(where, v, [&](const std::string& name, const JsonValue& item) -> Status {
    if (name != "any") return {};
    const std::string at = Join(where, name);
    if (item.is_null()) return {};
    if (item.kind != Kind::kArray) return TypeError(at, item, "an array");
    out.any.clear();
    for (size_t i = 0; i < item.array.size(); ++i) {
      MfaMethod m;
      if (Status s = ReadMfaMethod(at + "[" + std::to_string(i) + "]", item.array[i], m); !s) {
        return s;
      }
      out.any.push_back(std::move(m));
    }
    return {};
  });
}

Status ReadMfaRequirement(const std::string& where, const JsonValue& v,
                          std::optional<MfaRequirement>& out) {
  if (v.is_null()) return {};
  MfaRequirement req;
  Status s = ForEachMember(where, v, [&](const std::string& name, const JsonValue& item) -> Status {
    const std::string at = Join(where, name);
    if (name == "mfa_request_id") return ReadText(at, item, req.mfa_request_id);
    if (name != "mfa_constraints") return {};
    return ForEachMember(at, item, [&](const std::string& key, const JsonValue& c) -> Status {
      return ReadMfaConstraint(Join(at, key), c, req.mfa_constraints[key]);
    });
  });
  if (!s) return s;
  out = std::move(req);
  return {};
}

Status ReadAuth(const JsonValue& v, std::optional<SecretAuth>& out) {
  if (v.is_null()) return {};
  SecretAuth a;
  const std::string where = "auth";
  Status s = ForEachMember(where, v, [&](const std::string& name, const JsonValue& item) -> Status {
    const std::string at = Join(where, name);
    if (name == "client_token") return ReadText(at, item, a.client_token);
    if (name == "accessor") return ReadText(at, item, a.accessor);
    if (name == "policies") return ReadTexts(at, item, a.policies);
    if (name == "token_policies") return ReadTexts(at, item, a.token_policies);
    if (name == "identity_policies") return ReadTexts(at, item, a.identity_policies);
    if (name == "metadata") return ReadTextMap(at, item, a.metadata);
    if (name == "orphan") return ReadFlag(at, item, a.orphan);
    if (name == "entity_id") return ReadText(at, item, a.entity_id);
    if (name == "lease_duration") return ReadInteger(at, item, a.lease_duration);
    if (name == "renewable") return ReadFlag(at, item, a.renewable);
    if (name == "mfa_requirement") return ReadMfaRequirement(at, item, a.mfa_requirement);
    return {};
  });
  if (!s) return s;
  out = std::move(a);
  return {};
}

Status ReadWrapInfo(const JsonValue& v, std::optional<SecretWrapInfo>& out) {
  if (v.is_null()) return {};
  SecretWrapInfo w;
  const std::string where = "wrap_info";
  Status s = ForEachMember(where, v, [&](const std::string& name, const JsonValue& item) -> Status {
    const std::string at = Join(where, name);
    if (name == "token") return ReadText(at, item, w.token);
    if (name == "accessor") return ReadText(at, item, w.accessor);
    if (name == "ttl") return ReadInteger(at, item, w.ttl);
    if (name == "creation_path") return ReadText(at, item, w.creation_path);
    if (name == "wrapped_accessor") return ReadText(at, item, w.wrapped_accessor);
    if (name != "creation_time") return {};
    if (Status t = ReadText(at, item, w.creation_time); !t) return t;
    if (item.is_null() || IsRfc3339(w.creation_time)) return {};
    return Error("cannot decode the answer: \"" + at + "\" is not an RFC 3339 date and time");
  });
  if (!s) return s;
  out = std::move(w);
  return {};
}

// The members of the record itself. A present `data` is only marked here (left empty), so
// the caller can move it out of the parsed tree instead of copying it.
Status ReadRecord(const JsonValue& root, SecretRecord& r) {
  return ForEachMember("", root, [&](const std::string& name, const JsonValue& item) -> Status {
    if (name == "request_id") return ReadText(name, item, r.request_id);
    if (name == "lease_id") return ReadText(name, item, r.lease_id);
    if (name == "lease_duration") return ReadInteger(name, item, r.lease_duration);
    if (name == "renewable") return ReadFlag(name, item, r.renewable);
    if (name == "auth") return ReadAuth(item, r.auth);
    if (name == "wrap_info") return ReadWrapInfo(item, r.wrap_info);
    if (name == "warnings") {
      if (item.is_null()) return {};
      std::vector<std::string> w;
      if (Status s = ReadTexts(name, item, w); !s) return s;
      r.warnings = std::move(w);
      return {};
    }
    if (name != "data" || item.is_null()) return {};
    if (!item.is_object()) return TypeError(name, item, "an object");
    r.data.emplace();
    return {};
  });
}

// The error texts of an `errors` member, joined by single blanks.
Error ErrorsText(const JsonValue& errors) {
  std::vector<std::string> texts;
  if (errors.is_null()) return TypeError("errors", errors, "an array of strings");
  if (Status s = ReadTexts("errors", errors, texts); !s) return s.error();
  std::string joined;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += texts[i];
  }
  return Error(joined);
}

}  // namespace

bool SecretRecord::IsEmpty() const {
  return request_id.empty() && lease_id.empty() && lease_duration == 0 && !renewable && !data &&
         !warnings && !auth && !wrap_info;
}

Result<std::optional<SecretRecord>> DecodeSecret(std::string_view body) {
  if (body.empty()) return std::optional<SecretRecord>();
  Result<JsonValue> parsed = ReadFirstJsonValue(body);
  if (!parsed) return parsed.error();
  JsonValue& root = *parsed;
  if (!root.is_null() && !root.is_object()) {
    return Error(std::string("cannot decode the answer: the body holds ") + KindName(root.kind) +
                 ", not an object");
  }
  SecretRecord record;
  if (Status s = ReadRecord(root, record); !s) return s.error();
  JsonObject& plain = root.object;
  if (!record.IsEmpty()) {
    if (record.data) record.data = std::move(plain.find("data")->second.object);
    return std::optional<SecretRecord>(std::move(record));
  }

  auto errors = plain.find("errors");
  if (errors != plain.end()) {
    if (plain.size() == 1) return std::optional<SecretRecord>();
    return ErrorsText(errors->second);
  }
  if (!plain.empty()) record.data = std::move(plain);
  return std::optional<SecretRecord>(std::move(record));
}

}  // namespace diskwarden::bao
