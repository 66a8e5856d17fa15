// The in-memory server: AppRole roles, tokens, namespaces and transit keys, answering each
// request under /v1/ the way the real server does. Not thread-safe: the caller serialises.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "internal/utils/json_value.h"
#include "internal/utils/result.h"
#include "tools/baosim/http_types.h"
#include "tools/baosim/json_writer.h"
#include "tools/baosim/policy.h"
#include "tools/baosim/seams.h"

namespace diskwarden::baosim {

struct RoleSpec {
  RoleSpec() = default;
  RoleSpec(std::string role_name, std::string id, std::string secret, std::string policy_path = "")
      : name(std::move(role_name)),
        role_id(std::move(id)),
        secret_id(std::move(secret)),
        policy_file(std::move(policy_path)) {}

  std::string name;  // goes into the token's metadata as role_name
  std::string role_id;
  std::string secret_id;    // empty: the role binds no secret ID
  std::string policy_file;  // roles file's fourth field, as written; "" = none
  // Its tokens may do only what this grants (besides login and revoke-self); none: everything.
  std::shared_ptr<const Policy> policy;
  std::string policy_name;  // shown beside "default" in the login's policies
};

struct ModelConfig {
  std::vector<RoleSpec> roles;
  std::vector<std::string> namespaces;  // paths such as "team1" or "team1/sub"
  int64_t token_ttl_seconds = 2764800;
};

struct TokenEntry {
  std::string token;
  std::string accessor;
  std::string type;                      // "service", or "wrapping" for a response-wrapping token
  std::string ns;                        // namespace path, "" for the root
  std::string role_name;                 // service tokens only
  std::string entity_id;                 // service tokens only
  std::shared_ptr<const Policy> policy;  // service tokens only; none: everything allowed
  int64_t ttl_seconds = 0;
  std::chrono::system_clock::time_point expires;
  std::string wrapped_body;   // wrapping tokens: the answer they stand for
  std::string creation_path;  // wrapping tokens
};

struct KeyVersion {
  int64_t created_unix = 0;
  std::string material;  // raw key bytes
  std::string hmac;      // raw HMAC key bytes
};

struct TransitKey {
  std::string name;
  std::string type = "aes256-gcm96";
  bool exportable = false;
  bool deletion_allowed = false;
  bool derived = false;
  bool convergent = false;
  bool allow_plaintext_backup = false;
  int64_t auto_rotate_period = 0;
  int64_t latest_version = 0;
  int64_t min_decryption_version = 1;
  int64_t min_encryption_version = 0;
  std::map<int64_t, KeyVersion> versions;
};

class Model {
 public:
  Model(ModelConfig config, RandomSource& random, const Clock& clock);

  // Answers one request. Paths outside /v1/ get 404 {"errors":[]}.
  HttpResponse Handle(const HttpRequest& req);

  bool sealed() const { return sealed_; }
  void set_sealed(bool sealed) { sealed_ = sealed; }
  // "" when active; otherwise the scheme and host that standby answers redirect to.
  const std::string& standby_target() const { return standby_target_; }
  void set_standby_target(std::string target) { standby_target_ = std::move(target); }

  // Tokens that are neither revoked nor expired, oldest first.
  std::vector<TokenEntry> LiveTokens();
  void RevokeAllTokens() { tokens_.clear(); }
  // Drops every token and key; roles and namespaces stay.
  void ResetData();

  const std::map<std::string, std::map<std::string, TransitKey>>& keys() const { return keys_; }
  // Gives every key that is due for auto-rotation its new version.
  void RotateDueKeys();
  // Creates key `name` in namespace `ns` with `versions` versions of fresh material.
  // Fails when the namespace is unknown, the name is not valid or the key exists.
  Status AddKey(const std::string& ns, TransitKey key, int64_t versions);

  // Key names as the server accepts them in a path: \w(([\w-.]+)?\w)?
  static bool ValidName(std::string_view name);
  // "" for the root; "a/b" form otherwise. "root" counts as the root namespace.
  static std::string NormalizeNamespace(std::string_view ns);

 private:
  struct Call {
    const HttpRequest* req;
    std::string ns;     // resolved namespace
    std::string rel;    // path under /v1/ inside the namespace
    std::string op;     // read, list, update, delete, patch, or "" when unknown
    JsonObject params;  // parsed body of an update
    const TokenEntry* token = nullptr;
  };

  HttpResponse Dispatch(Call& call);
  // Whether the call's token policy lets it through; login and revoke-self always pass.
  bool Permitted(const Call& call);
  HttpResponse Health() const;
  HttpResponse Login(Call& call);
  HttpResponse RevokeSelf(Call& call);
  HttpResponse Unwrap(Call& call);
  HttpResponse Transit(Call& call);
  HttpResponse ReadKey(Call& call, const std::string& name);
  HttpResponse ListKeys(Call& call);
  HttpResponse CreateKey(Call& call, const std::string& name);
  HttpResponse DeleteKey(Call& call, const std::string& name);
  HttpResponse RotateKey(Call& call, const std::string& name);
  HttpResponse ConfigKey(Call& call, const std::string& name);
  HttpResponse ExportKey(Call& call, const std::string& type, const std::string& name,
                         const std::string* version);

  // Looks up a live token; expired ones are dropped on the way.
  const TokenEntry* FindToken(const std::string& token);
  const TokenEntry& IssueToken(const std::string& ns, const RoleSpec& role);
  HttpResponse Wrap(const HttpResponse& inner, int64_t ttl, const Call& call,
                    const std::string& wrapped_accessor);
  // Opens an answer object and writes its first members: request_id, lease_id, renewable,
  // lease_duration.
  static void BeginAnswer(JsonWriter& w, const std::string& request_id);
  // The skeleton of a 200 answer around a `data` object given as JSON text.
  std::string SuccessBody(const std::string& data_json, const std::vector<std::string>& warnings);
  std::string KeyRecord(const TransitKey& key) const;
  KeyVersion NewVersion();
  // Adds a version of fresh material as the latest.
  void AddVersion(TransitKey& key);
  // The key, after a version was added when its auto-rotation period has passed since the
  // latest one; nullptr when there is no such key.
  TransitKey* FindKey(const std::string& ns, const std::string& name);
  bool NamespaceExists(const std::string& ns) const { return namespaces_.count(ns) > 0; }

  RandomSource& random_;
  const Clock& clock_;
  std::vector<RoleSpec> roles_;
  std::map<std::string, std::string> entity_ids_;  // role ID to entity ID
  std::set<std::string> namespaces_;               // "" plus every configured path and parent
  int64_t token_ttl_;
  std::string cluster_id_;
  bool sealed_ = false;
  std::string standby_target_;
  std::list<TokenEntry> tokens_;  // stable addresses while a call holds one
  std::map<std::string, std::map<std::string, TransitKey>> keys_;  // namespace -> name -> key
};

}  // namespace diskwarden::baosim
