/*
 * Takes each request through the steps common to the whole server and keeps the token list. Handle
 * checks the path and the sealed and standby states, settles namespace and operation, and passes a
 * Call to Dispatch, which serves login and unwrap without a token check and looks up the token for
 * the rest. A successful answer may then be wrapped: its body is stored in a new token entry and
 * the client gets that token instead. Expired tokens are dropped lazily, by FindToken and
 * LiveTokens. A Call points straight into the list, so its entry must outlive its last use.
 */
#include "tools/baosim/model.h"

#include "internal/utils/quote.h"
#include "tools/baosim/go_duration.h"
#include "tools/baosim/json_body.h"
#include "tools/baosim/json_writer.h"

namespace diskwarden::baosim {
namespace {

// Plain ASCII ranges, so the result does not depend on the locale as isalnum would.
bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// substr stops at the end of s, so a prefix longer than s simply compares unequal.
bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The operation a method stands for; "" for a method the server has no operation for.
std::string Operation(const HttpRequest& req) {
  const std::string& m = req.method;
  if (m == "GET" || m == "HEAD") {
    std::string query = req.Query();
    // Walks the parts between ampersands. An empty query gives one empty part, then start becomes
    // 1 and the loop ends.
    for (size_t start = 0; start <= query.size();) {
      size_t end = query.find('&', start);
      if (end == std::string::npos) end = query.size();
      std::string_view part(query.data() + start, end - start);
      // These are the spellings of true that Go's ParseBool takes. The text is compared as sent,
      // and one match is enough: "list=false&list=true" is still a list.
      if (part == "list=true" || part == "list=1" || part == "list=t" || part == "list=TRUE" ||
          part == "list=True" || part == "list=T") {
        return "list";
      }
      start = end + 1;
    }
    return "read";
  }
  // Both write methods count as update; Permitted decides later whether the write needs create
  // instead.
  if (m == "POST" || m == "PUT") return "update";
  if (m == "DELETE") return "delete";
  if (m == "PATCH") return "patch";
  return "";
}

// Invalid UTF-8 passes, as it decodes to the printable replacement character.
bool PrintablePath(std::string_view path) {
  while (!path.empty()) {
    char32_t c = 0;
    bool valid = false;
    int len = DecodeUtf8(path, c, valid);
    if (valid && !IsPrintable(c)) return false;
    // The loop ends only if DecodeUtf8 reports at least one byte for an invalid sequence too.
    path.remove_prefix(static_cast<size_t>(len));
  }
  return true;
}

// A root token covers every namespace. The added slash keeps a "team1" token valid in "team1/sub"
// but not in "team10".
bool TokenCovers(const TokenEntry& token, const std::string& ns) {
  if (token.ns.empty() || token.ns == ns) return true;
  return StartsWith(ns, token.ns + "/");
}

}  // namespace

Model::Model(ModelConfig config, RandomSource& random, const Clock& clock)
    : random_(random),
      clock_(clock),
      roles_(std::move(config.roles)),
      token_ttl_(config.token_ttl_seconds) {
  namespaces_.insert("");
  for (const auto& raw : config.namespaces) {
    std::string ns = NormalizeNamespace(raw);
    while (!ns.empty()) {
      // Parents are added along with each path: "a/b/c" also makes "a/b" and "a" known. Duplicates
      // fall together in the set.
      namespaces_.insert(ns);
      auto slash = ns.rfind('/');
      ns = slash == std::string::npos ? "" : ns.substr(0, slash);
    }
  }
  // Reads roles_ because config.roles has been moved from. The draws come in a fixed order, role
  // by role and then the cluster, so a repeatable random source gives repeatable IDs.
  for (const auto& role : roles_) entity_ids_[role.role_id] = RandomUuid(random_);
  cluster_id_ = RandomUuid(random_);
}

// Dash and dot may stand only inside a name: "a.b" passes, "a-" does not. A slash always fails,
// which Permitted uses to tell a key from a path below it.
bool Model::ValidName(std::string_view name) {
  if (name.empty() || !IsWordChar(name.front()) || !IsWordChar(name.back())) return false;
  for (char c : name) {
    if (!IsWordChar(c) && c != '-' && c != '.') return false;
  }
  return true;
}

// "/team1/" becomes "team1" and "/" becomes "". Slashes inside the path are left alone, and "root"
// counts only as the whole path.
std::string Model::NormalizeNamespace(std::string_view ns) {
  while (!ns.empty() && ns.front() == '/') ns.remove_prefix(1);
  while (!ns.empty() && ns.back() == '/') ns.remove_suffix(1);
  if (ns == "root") return "";
  return std::string(ns);
}

HttpResponse Model::Handle(const HttpRequest& req) {
  if (!PrintablePath(req.path)) {
    HttpResponse bare;  // refused before any of the server's own headers are set
    bare.status = 400;
    return bare;
  }
  if (!StartsWith(req.path, "/v1/")) return ErrorResponse(404, {});
  // A lambda, so that every early return inside it still passes through the header echo below.
  HttpResponse resp = [&] {
    Call call;
    call.req = &req;
    call.rel = req.path.substr(4);
    // Health comes before the sealed and standby checks because it has to report those states.
    if (call.rel == "sys/health") return Health();
    if (sealed_) return ErrorResponse(503, {"Vault is sealed"});
    if (!standby_target_.empty()) {
      // 307 makes the client repeat the same method and body at the active server.
      HttpResponse r = JsonResponse(307, "");
      r.SetHeader("Location", standby_target_ + req.target);
      return r;
    }
    const std::string* ns_header = req.Header("X-Vault-Namespace");
    call.ns = ns_header ? NormalizeNamespace(*ns_header) : "";
    if (!NamespaceExists(call.ns)) return ErrorResponse(404, {"namespace not found"});
    // A path may go on into a child namespace: the longest known one wins.
    std::string base = call.ns;
    // With header "team1" and path "/v1/sub/transit/keys/k", the known "team1/sub" leaves prefix
    // "sub", so ns becomes "team1/sub" and rel "transit/keys/k". Each candidate is matched against
    // the full path, not the shortened rel, and replaces the choice only if longer.
    for (const auto& candidate : namespaces_) {
      if (candidate.size() <= base.size()) continue;
      if (!base.empty() && !StartsWith(candidate, base + "/")) continue;
      std::string prefix = base.empty() ? candidate : candidate.substr(base.size() + 1);
      std::string rest = req.path.substr(4);
      if (StartsWith(rest, prefix + "/") && candidate.size() > call.ns.size()) {
        call.ns = candidate;
        call.rel = rest.substr(prefix.size() + 1);
      }
    }
    call.op = Operation(req);
    int64_t wrap_ttl = 0;
    // Checked before Dispatch, so a bad header is refused before the request can change anything.
    if (const std::string* ttl = req.Header("X-Vault-Wrap-TTL"); ttl && !ttl->empty()) {
      auto secs = ParseDurationSeconds(*ttl);
      if (!secs) {
        return ErrorResponse(400,
                             {"error parsing X-Vault-Wrap-TTL header: " + secs.error().message()});
      }
      if (*secs < 0) {
        return ErrorResponse(400, {"error parsing X-Vault-Wrap-TTL header: requested wrap ttl "
                                   "cannot be negative"});
      }
      wrap_ttl = *secs;
    }
    // Only updates have their body read. Malformed JSON gives 400 even without a token, since the
    // token is looked at later.
    if (call.op == "update") {
      auto params = ParseBodyObject(req.body);
      if (!params) return ErrorResponse(400, {params.error().message()});
      call.params = std::move(*params);
    }
    HttpResponse inner = Dispatch(call);
    // Errors and empty answers go out as they are, and answers of the wrapping paths are not
    // wrapped again.
    if (wrap_ttl <= 0 || inner.status != 200 || inner.body.empty() ||
        StartsWith(call.rel, "sys/wrapping/")) {
      return inner;
    }
    std::string wrapped_accessor;
    // The login has just appended its token, so it is the last entry; this must run before Wrap
    // appends its own.
    if (call.rel == "auth/approle/login") wrapped_accessor = tokens_.back().accessor;
    return Wrap(inner, wrap_ttl, call, wrapped_accessor);
  }();
  // Echoes the header as the client sent it, not the normalized form.
  if (const std::string* ns = req.Header("X-Vault-Namespace"); ns && !ns->empty()) {
    resp.SetHeader("X-Vault-Namespace", *ns);
  }
  return resp;
}

HttpResponse Model::Dispatch(Call& call) {
  const std::string& rel = call.rel;
  // Login and unwrap come before the token check: a login has no token yet, and a wrapping token
  // would be refused below.
  if (rel == "auth/approle/login") {
    if (call.op != "update") return ErrorResponse(405, {MultiError("unsupported operation")});
    return Login(call);
  }
  if (rel == "sys/wrapping/unwrap") {
    if (call.op != "update") return ErrorResponse(405, {MultiError("unsupported operation")});
    return Unwrap(call);
  }
  const std::string* header = call.req->Header("X-Vault-Token");
  std::string token = header ? *header : "";
  if (token.empty()) {
    // The Authorization header counts only when X-Vault-Token is missing or empty. The size test
    // asks for at least one character after the seven of "Bearer ".
    if (const std::string* auth = call.req->Header("Authorization");
        auth && auth->size() > 7 && EqualsIgnoreCase(auth->substr(0, 7), "Bearer ")) {
      token = auth->substr(7);
      while (!token.empty() && token.front() == ' ') token.erase(0, 1);
    }
  }
  call.token = token.empty() ? nullptr : FindToken(token);
  // An unknown token, or one from another namespace, gets the plain message; a refusal by policy
  // gets the MultiError form.
  if (call.token == nullptr || !TokenCovers(*call.token, call.ns)) {
    return ErrorResponse(403, {"permission denied"});
  }
  if (call.token->type == "wrapping" || !Permitted(call)) {
    return ErrorResponse(403, {MultiError("permission denied")});
  }
  if (rel == "auth/token/revoke-self") {
    if (call.op != "update") return ErrorResponse(405, {MultiError("unsupported operation")});
    return RevokeSelf(call);
  }
  if (rel == "transit" || StartsWith(rel, "transit/")) return Transit(call);
  // Paths under a known mount that nothing above served get a different 404 from paths with no
  // mount at all.
  for (std::string_view mount : {"auth/approle", "auth/token", "sys"}) {
    if (rel == mount || StartsWith(rel, std::string(mount) + "/")) {
      return ErrorResponse(404, {MultiError("unsupported path")});
    }
  }
  return ErrorResponse(
      404, {"no handler for route " + std::string("\"") + rel + "\". route entry not found."});
}

bool Model::Permitted(const Call& call) {
  const Policy* policy = call.token->policy.get();
  if (policy == nullptr || call.rel == "auth/token/revoke-self") return true;
  Capability needed = kRead;
  if (call.op == "list") {
    needed = kList;
  } else if (call.op == "delete") {
    needed = kDelete;
  } else if (call.op == "update") {
    // A write that would make a key asks for create, as the server's existence check does.
    needed = kUpdate;
    // "transit/keys/vol1" asks for create while vol1 is missing and for update afterwards.
    // "transit/keys/vol1/rotate" leaves "vol1/rotate", which is no valid name, so it stays an
    // update. FindKey may add a version that is due, even if the call is then refused.
    const std::string prefix = "transit/keys/";
    std::string name = StartsWith(call.rel, prefix) ? call.rel.substr(prefix.size()) : "";
    if (ValidName(name) && FindKey(call.ns, name) == nullptr) needed = kCreate;
  } else if (call.op != "read") {
    return false;  // patch and the rest: no capability of the subset grants them
  }
  return policy->Allows(call.rel, needed);
}

// The status follows the state: 503 when sealed, 429 on standby, 200 when active. Sealed wins if
// both are set. The time is the model's clock, so a test can steer it.
HttpResponse Model::Health() const {
  JsonWriter w;
  // clang-format off
  w.BeginObject()
      .Key("initialized").Bool(true)
      .Key("sealed").Bool(sealed_)
      .Key("standby").Bool(!sealed_ && !standby_target_.empty())
      .Key("performance_standby").Bool(false)
      .Key("server_time_utc")
      .Int(std::chrono::duration_cast<std::chrono::seconds>(
               clock_.Now().time_since_epoch()).count())
      .Key("version").String("baosim")
      .Key("cluster_name").String("baosim")
      .Key("cluster_id").String(cluster_id_)
      .EndObject();
  // clang-format on
  int status = sealed_ ? 503 : standby_target_.empty() ? 200 : 429;
  return JsonResponse(status, w.Take());
}

// The object stays open: the caller must write the remaining members and close it.
void Model::BeginAnswer(JsonWriter& w, const std::string& request_id) {
  // clang-format off
  w.BeginObject()
      .Key("request_id").String(request_id)
      .Key("lease_id").String("")
      .Key("renewable").Bool(false)
      .Key("lease_duration").Int(0);
  // clang-format on
}

// The data text goes in unescaped, so it must already be valid JSON; an empty string stands for
// null.
std::string Model::SuccessBody(const std::string& data_json,
                               const std::vector<std::string>& warnings) {
  JsonWriter w;
  BeginAnswer(w, RandomUuid(random_));
  // clang-format off
  w.Key("data").Raw(data_json.empty() ? "null" : data_json)
      .Key("wrap_info").Null()
      .Key("warnings");
  // clang-format on
  if (warnings.empty()) {
    w.Null();
  } else {
    w.StringArray(warnings);
  }
  w.Key("auth").Null().EndObject();
  return w.Take();
}

HttpResponse Model::Wrap(const HttpResponse& inner, int64_t ttl, const Call& call,
                         const std::string& wrapped_accessor) {
  // Read once, so the expiry and the reported creation time agree.
  auto now = clock_.Now();
  TokenEntry entry;
  entry.token = "s." + RandomBase62(random_, 24);
  entry.accessor = RandomBase62(random_, 24);
  entry.type = "wrapping";
  entry.ns = call.ns;
  entry.ttl_seconds = ttl;
  entry.expires = now + std::chrono::seconds(ttl);
  entry.wrapped_body = inner.body;
  entry.creation_path = call.ns.empty() ? call.rel : call.ns + "/" + call.rel;
  // The list gets a copy, as the entry is still read below.
  tokens_.push_back(entry);
  JsonWriter w;
  BeginAnswer(w, "");
  // clang-format off
  w.Key("data").Null()
      .Key("wrap_info").BeginObject()
      .Key("token").String(entry.token)
      .Key("accessor").String(entry.accessor)
      .Key("ttl").Int(ttl)
      .Key("creation_time").String(Rfc3339Nano(now))
      .Key("creation_path").String(entry.creation_path);
  // clang-format on
  if (!wrapped_accessor.empty()) w.Key("wrapped_accessor").String(wrapped_accessor);
  w.EndObject().Key("warnings").Null().Key("auth").Null().EndObject();
  HttpResponse out = JsonResponse(200, w.Take());
  return out;
}

const TokenEntry* Model::FindToken(const std::string& token) {
  auto now = clock_.Now();
  // A token dies at the exact second it expires: with a TTL of 60 it is gone at 60, not 61.
  // Removal leaves pointers to the other list entries valid.
  tokens_.remove_if([&](const TokenEntry& t) { return t.expires <= now; });
  for (const auto& t : tokens_) {
    if (t.token == token) return &t;
  }
  return nullptr;
}

std::vector<TokenEntry> Model::LiveTokens() {
  auto now = clock_.Now();
  tokens_.remove_if([&](const TokenEntry& t) { return t.expires <= now; });
  // Returns copies, so the caller may keep them while the model changes.
  return {tokens_.begin(), tokens_.end()};
}

// The sealed and standby states and the entity and cluster IDs stay as well.
void Model::ResetData() {
  tokens_.clear();
  keys_.clear();
}

}  // namespace diskwarden::baosim
