// AppRole login, token self-revocation and unwrapping.
#include <openssl/crypto.h>

#include <algorithm>

#include "internal/utils/ascii.h"
#include "tools/baosim/json_body.h"
#include "tools/baosim/json_writer.h"
#include "tools/baosim/model.h"

namespace diskwarden::baosim {
namespace {

// CRYPTO_memcmp takes the same time wherever the strings differ. The size check must come first,
// since it reads a.size() bytes from both.
bool SameSecret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

const TokenEntry& Model::IssueToken(const std::string& ns, const RoleSpec& role) {
  TokenEntry entry;
  entry.token = "s." + RandomBase62(random_, 24);
  entry.accessor = RandomBase62(random_, 24);
  entry.type = "service";
  entry.ns = ns;
  entry.role_name = role.name;
  entry.policy = role.policy;
  // The constructor made an ID for each role, so the tokens of one role all share the same entity.
  entry.entity_id = entity_ids_[role.role_id];
  entry.ttl_seconds = token_ttl_;
  entry.expires = clock_.Now() + std::chrono::seconds(token_ttl_);
  // Appended last, which Handle relies on to find the accessor of a wrapped login. The reference
  // returned holds until the entry is removed.
  tokens_.push_back(std::move(entry));
  return tokens_.back();
}

HttpResponse Model::Login(Call& call) {
  // Errors in reading either field are reported before their values are judged; an absent field
  // counts as empty further down.
  auto role_id = GetStringField(call.params, "role_id");
  if (!role_id) return ErrorResponse(400, {role_id.error().message()});
  auto secret_id = GetStringField(call.params, "secret_id");
  if (!secret_id) return ErrorResponse(400, {secret_id.error().message()});
  std::string rid(TrimAsciiSpace(role_id->value_or("")));
  if (rid.empty()) return ErrorResponse(400, {"missing role_id"});
  const RoleSpec* role = nullptr;
  for (const auto& r : roles_) {
    // The loop runs on after a match, so if two roles share an ID the later one wins.
    if (SameSecret(r.role_id, rid)) role = &r;
  }
  // The same message as for a wrong secret ID, so the answer does not tell which of the two was
  // wrong.
  if (role == nullptr) return ErrorResponse(400, {"invalid role or secret ID"});
  // A role that binds no secret ID ignores any value sent.
  if (!role->secret_id.empty()) {
    std::string sid(TrimAsciiSpace(secret_id->value_or("")));
    if (sid.empty()) return ErrorResponse(400, {"missing secret_id"});
    if (!SameSecret(role->secret_id, sid)) return ErrorResponse(400, {"invalid role or secret ID"});
  }
  const TokenEntry& token = IssueToken(call.ns, *role);
  std::vector<std::string> policies = {"default"};
  if (role->policy) {
    policies.push_back(role->policy_name);
    // Sorting can move "default" from the front: with "admin" the list becomes "admin", "default".
    std::sort(policies.begin(), policies.end());  // the server lists them sorted
  }
  JsonWriter w;
  BeginAnswer(w, RandomUuid(random_));
  // clang-format off
  w.Key("data").Null()
      .Key("wrap_info").Null()
      .Key("warnings").Null()
      .Key("auth").BeginObject()
      .Key("client_token").String(token.token)
      .Key("accessor").String(token.accessor)
      .Key("policies").StringArray(policies)
      .Key("token_policies").StringArray(policies)
      .Key("metadata").BeginObject().Key("role_name").String(token.role_name).EndObject()
      .Key("lease_duration").Int(token.ttl_seconds)
      .Key("renewable").Bool(true)
      .Key("entity_id").String(token.entity_id)
      .Key("token_type").String("service")
      .Key("orphan").Bool(true)
      .Key("mfa_requirement").Null()
      .Key("num_uses").Int(0)
      .EndObject()
      .EndObject();
  // clang-format on
  return JsonResponse(200, w.Take());
}

HttpResponse Model::RevokeSelf(Call& call) {
  const TokenEntry* token = call.token;
  // Compares addresses, so exactly the entry this call was authorised with goes.
  tokens_.remove_if([&](const TokenEntry& t) { return &t == token; });
  // The entry is gone, so the pointer must not be followed any more.
  call.token = nullptr;
  return NoContentResponse();
}

HttpResponse Model::Unwrap(Call& call) {
  auto from_body = GetStringField(call.params, "token");
  if (!from_body) return ErrorResponse(400, {from_body.error().message()});
  std::string wrapping = from_body->value_or("");
  // The token in the body wins; the header is used only when the body names none.
  if (wrapping.empty()) {
    const std::string* header = call.req->Header("X-Vault-Token");
    if (header) wrapping = *header;
  }
  // FindToken drops expired entries first, so an expired wrapping token is answered like an
  // unknown one. Service tokens are refused too.
  const TokenEntry* entry = wrapping.empty() ? nullptr : FindToken(wrapping);
  if (entry == nullptr || entry->type != "wrapping") {
    return ErrorResponse(400, {"wrapping token is not valid or does not exist"});
  }
  // Copied before the removal destroys the entry. A wrapping token works once: a second unwrap
  // gets the 400 above.
  std::string body = entry->wrapped_body;
  tokens_.remove_if([&](const TokenEntry& t) { return &t == entry; });
  return JsonResponse(200, std::move(body));
}

}  // namespace diskwarden::baosim
