// The secret record: the decoded body of a server answer, and its decoder.
//
// Every member the server may send is decoded, though the key operations read only `data` and
// the login only `auth.client_token`: the record is the shape of every answer, so a member of
// the wrong type fails the decoding whatever the caller reads, and an answer that is not what
// the server sends is never half taken.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/utils/json_value.h"
#include "internal/utils/result.h"

namespace diskwarden::bao {

struct MfaMethod {
  std::string type;
  std::string id;
  bool uses_passcode = false;
  std::string name;
};

struct MfaConstraint {
  std::vector<MfaMethod> any;
};

struct MfaRequirement {
  std::string mfa_request_id;
  std::map<std::string, MfaConstraint> mfa_constraints;
};

struct SecretAuth {
  std::string client_token;  // a secret: never logged or shown
  std::string accessor;
  std::vector<std::string> policies;
  std::vector<std::string> token_policies;
  std::vector<std::string> identity_policies;
  std::map<std::string, std::string> metadata;
  bool orphan = false;
  std::string entity_id;
  int64_t lease_duration = 0;
  bool renewable = false;
  std::optional<MfaRequirement> mfa_requirement;
};

struct SecretWrapInfo {
  std::string token;  // a secret: never logged or shown
  std::string accessor;
  int64_t ttl = 0;
  std::string creation_time;  // RFC 3339 text as received; empty when absent
  std::string creation_path;
  std::string wrapped_accessor;
};

struct SecretRecord {
  std::string request_id;
  std::string lease_id;
  int64_t lease_duration = 0;
  bool renewable = false;
  std::optional<JsonObject> data;  // absent when missing or null
  std::optional<std::vector<std::string>> warnings;
  std::optional<SecretAuth> auth;
  std::optional<SecretWrapInfo> wrap_info;

  // Every text empty, every number 0, every flag false and no block present.
  bool IsEmpty() const;
};

// A body into a secret record:
// - zero bytes: no record, no error;
// - the first JSON value must be an object or null, each known member of its field's type
//   (null leaves the field unset); otherwise a decoding error ("invalid JSON ..." or
//   "cannot decode the answer: ...");
// - an empty record is looked at again as a plain object: a lone "errors" member gives no
//   record; "errors" beside other members gives the error made of its texts joined by blanks;
//   any other members become the record's data.
Result<std::optional<SecretRecord>> DecodeSecret(std::string_view body);

}  // namespace diskwarden::bao
