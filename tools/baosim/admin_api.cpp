// The admin API under /_baosim/: request log, tokens, keys, fault rules and server state.
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "tools/baosim/json_body.h"
#include "tools/baosim/json_writer.h"
#include "tools/baosim/simulator.h"

namespace diskwarden::baosim {
namespace {

// Compares through digests so that neither the content nor the length leaks through timing.
bool SameToken(const std::string& a, const std::string& b) {
  unsigned char da[SHA256_DIGEST_LENGTH];
  unsigned char db[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), da);
  SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), db);
  // CRYPTO_memcmp looks at all 32 bytes wherever the first difference lies, and the digests have
  // equal length whatever the tokens' lengths.
  return CRYPTO_memcmp(da, db, sizeof(da)) == 0;
}

HttpResponse Ok(std::string json) { return JsonResponse(200, std::move(json) + "\n"); }
HttpResponse BadRequest(const std::string& text) { return ErrorResponse(400, {text}); }
HttpResponse WrongMethod() { return ErrorResponse(405, {}); }

// HEAD passes wherever GET does, so handlers build the same response for both.
bool IsRead(const HttpRequest& req) { return req.method == "GET" || req.method == "HEAD"; }
bool IsWrite(const HttpRequest& req) { return req.method == "POST" || req.method == "PUT"; }

// The standby target without trailing slashes: empty, or an http(s) address without blanks or
// control characters; nothing when it is neither.
std::optional<std::string> StandbyTarget(std::string target) {
  while (!target.empty() && target.back() == '/') target.pop_back();
  if (!target.empty() && target.rfind("http://", 0) != 0 && target.rfind("https://", 0) != 0) {
    return std::nullopt;
  }
  for (char c : target) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // refused as control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
  }
  return target;
}

}  // namespace

// Checks access before looking at the path, so a caller without the token cannot learn which admin
// paths exist. The handlers run below AdminLocked with the lock already taken.
HttpResponse Simulator::Admin(const HttpRequest& req) {
  // With no admin token configured the whole admin API answers 404, as if it were not there.
  if (admin_token_.empty()) return ErrorResponse(404, {});
  const std::string* given = req.Header("X-Baosim-Admin");
  if (given == nullptr || !SameToken(*given, admin_token_)) {
    return ErrorResponse(403, {"admin token missing or wrong"});
  }
  // "/_baosim/" has 9 characters: "/_baosim/faults/3/" becomes "faults/3/" here and "faults/3"
  // after the loop. A shorter path gives an empty string, which no admin path matches.
  std::string path = req.path.size() > 9 ? req.path.substr(9) : "";
  while (!path.empty() && path.back() == '/') path.pop_back();
  // Held until the handler returns, so each request sees and changes the state as one step.
  // Handlers must not lock mu_ again, because std::mutex is not recursive.
  std::lock_guard<std::mutex> lock(mu_);
  return AdminLocked(req, path);
}

// Takes no lock; the admin handlers that call it already hold mu_.
std::string Simulator::StateJson() const {
  JsonWriter w;
  // clang-format off
  w.BeginObject()
      .Key("sealed").Bool(model_.sealed())
      .Key("standby").String(model_.standby_target())
      .EndObject();
  // clang-format on
  return w.Take(false);
}

// Reports the simulated time together with its offset, so a test can see the effect of an advance.
std::string Simulator::ClockJson() const {
  JsonWriter w;
  // clang-format off
  w.BeginObject()
      .Key("now").String(Rfc3339Nano(clock_.Now()))
      .Key("offset_seconds").Int(clock_.offset_seconds())
      .EndObject();
  // clang-format on
  return w.Take(false);
}

// Writes one key with the Base64 material of each version, whether or not the key is exportable.
// The versions object is keyed by version number as text, because JSON member names are strings.
std::string Simulator::KeyJson(const std::string& ns, const TransitKey& key) const {
  JsonWriter w;
  // clang-format off
  w.BeginObject()
      .Key("namespace").String(ns)
      .Key("name").String(key.name)
      .Key("type").String(key.type)
      .Key("exportable").Bool(key.exportable)
      .Key("deletion_allowed").Bool(key.deletion_allowed)
      .Key("latest_version").Int(key.latest_version)
      .Key("min_decryption_version").Int(key.min_decryption_version)
      .Key("versions").BeginObject();
  // clang-format on
  for (const auto& [n, v] : key.versions) w.Key(std::to_string(n)).String(Base64(v.material));
  w.EndObject().EndObject();
  return w.Take(false);
}

HttpResponse Simulator::AdminLocked(const HttpRequest& req, const std::string& path) {
  using Handler = HttpResponse (Simulator::*)(const HttpRequest&);
  // A new fixed path needs only an entry here and a handler with the same signature; methods are
  // checked inside the handlers.
  static constexpr std::pair<std::string_view, Handler> kPaths[] = {
      {"requests", &Simulator::AdminRequests}, {"tokens", &Simulator::AdminTokens},
      {"keys", &Simulator::AdminKeys},         {"faults", &Simulator::AdminFaults},
      {"state", &Simulator::AdminState},       {"reset", &Simulator::AdminReset},
      {"clock", &Simulator::AdminClock},
  };
  for (const auto& [known, handler] : kPaths) {
    if (path == known) return (this->*handler)(req);
  }
  // "faults/" has 7 characters, so "faults/12" passes on "12". The bare "faults" was matched in
  // the table above.
  if (path.rfind("faults/", 0) == 0) return AdminFaultRule(req, path.substr(7));
  return ErrorResponse(404, {"unknown admin path"});
}

HttpResponse Simulator::AdminRequests(const HttpRequest& req) {
  if (IsRead(req)) return JsonResponse(200, log_.ToJson());
  // Reading leaves the log as it is; only DELETE empties it.
  if (req.method != "DELETE") return WrongMethod();
  log_.Clear();
  return NoContentResponse();
}

HttpResponse Simulator::AdminTokens(const HttpRequest& req) {
  // DELETE acts on all tokens at once, and no single token can be named.
  if (req.method == "DELETE") {
    model_.RevokeAllTokens();
    return NoContentResponse();
  }
  if (!IsRead(req)) return WrongMethod();
  JsonWriter w;
  w.BeginObject().Key("tokens").BeginArray();
  // The listing includes the token values themselves, so a test can use or compare them.
  for (const auto& t : model_.LiveTokens()) {
    // clang-format off
    w.BeginObject()
        .Key("token").String(t.token)
        .Key("accessor").String(t.accessor)
        .Key("type").String(t.type)
        .Key("namespace").String(t.ns)
        .Key("role_name").String(t.role_name)
        .Key("ttl").Int(t.ttl_seconds)
        .Key("expire_time").String(Rfc3339Nano(t.expires))
        .EndObject();
    // clang-format on
  }
  w.EndArray().EndObject();
  return JsonResponse(200, w.Take());
}

HttpResponse Simulator::AdminKeys(const HttpRequest& req) {
  if (IsRead(req)) {
    // Even a read can change the model here: rotation runs first, so the listing reflects it.
    model_.RotateDueKeys();
    JsonWriter w;
    w.BeginObject().Key("keys").BeginArray();
    for (const auto& [ns, keys] : model_.keys()) {
      // KeyJson returns finished JSON text, so it goes in raw; as a string it would be quoted.
      for (const auto& [name, key] : keys) w.Raw(KeyJson(ns, key));
    }
    w.EndArray().EndObject();
    return JsonResponse(200, w.Take());
  }
  if (!IsWrite(req)) return WrongMethod();
  // Adds one key from a JSON object, with defaults for absent members.
  auto spec = ParseBodyObject(req.body);
  if (!spec) return BadRequest(spec.error().message());
  TransitKey key;
  auto ns = GetStringField(*spec, "namespace");
  auto name = GetStringField(*spec, "name");
  auto type = GetStringField(*spec, "type");
  auto exportable = GetBoolField(*spec, "exportable");
  auto deletion = GetBoolField(*spec, "deletion_allowed");
  auto versions = GetIntField(*spec, "versions");
  // Each getter result has two layers: an error for a bad member, and inside it an optional that
  // is empty when the member is absent. All errors must be ruled out here before the fields are
  // opened below.
  if (const Error* e = FirstError(ns, name, type, exportable, deletion, versions)) {
    return BadRequest(e->message());
  }
  // An absent name becomes an empty string and is left for AddKey to judge. A body with just a
  // name asks for one version of an exportable aes256-gcm96 key that may not be deleted.
  key.name = name->value_or("");
  key.type = type->value_or("aes256-gcm96");
  key.exportable = exportable->value_or(true);
  key.deletion_allowed = deletion->value_or(false);
  // The normalized form is used both for adding and for the lookup below; with the raw text, at()
  // could miss the key and throw.
  std::string space = Model::NormalizeNamespace(ns->value_or(""));
  Status added = model_.AddKey(space, key, versions->value_or(1));
  if (!added) return BadRequest(added.error().message());
  // The answer is built from the stored key, as the local one was never given any versions here.
  return Ok(KeyJson(space, model_.keys().at(space).at(key.name)));
}

HttpResponse Simulator::AdminFaults(const HttpRequest& req) {
  if (IsRead(req)) {
    JsonWriter w;
    w.BeginObject().Key("faults").BeginArray();
    for (const auto& rule : faults_.rules()) w.Raw(rule.ToJson());
    w.EndArray().EndObject();
    return JsonResponse(200, w.Take());
  }
  if (req.method == "DELETE") {
    faults_.Clear();
    return NoContentResponse();
  }
  if (!IsWrite(req)) return WrongMethod();
  auto spec = ParseBodyObject(req.body);
  if (!spec) return BadRequest(spec.error().message());
  // The rule is parsed in full before Add, so a bad body leaves the existing rules untouched.
  auto rule = ParseFaultRule(*spec);
  if (!rule) return BadRequest(rule.error().message());
  uint64_t id = faults_.Add(std::move(*rule));
  JsonWriter w;
  // The id is what a later DELETE on faults/<id> takes to remove this one rule.
  w.BeginObject().Key("id").Int(static_cast<int64_t>(id)).EndObject();
  return JsonResponse(200, w.Take());
}

HttpResponse Simulator::AdminFaultRule(const HttpRequest& req, const std::string& digits) {
  if (req.method != "DELETE") return WrongMethod();
  char* end = nullptr;
  uint64_t id = std::strtoull(digits.c_str(), &end, 10);
  // The order counts: Remove runs only when the text parsed to its end. "12x" stops at the x and
  // gives 404 without removing rule 12; an empty text would pass the end check, so it has its own
  // test.
  if (digits.empty() || *end != '\0' || !faults_.Remove(id)) {
    return ErrorResponse(404, {"no such fault rule"});
  }
  return NoContentResponse();
}

HttpResponse Simulator::AdminState(const HttpRequest& req) {
  if (IsRead(req)) return Ok(StateJson());
  if (!IsWrite(req)) return WrongMethod();
  auto spec = ParseBodyObject(req.body);
  if (!spec) return BadRequest(spec.error().message());
  // Refusing unknown members turns a misspelt name into an error instead of a request that
  // succeeds and changes nothing.
  for (const auto& [name, value] : *spec) {
    if (name != "sealed" && name != "standby") return BadRequest("unknown member \"" + name + "\"");
  }
  // Both members are read before either is applied, so a wrong type in one cannot leave the other
  // half done.
  auto sealed = GetBoolField(*spec, "sealed");
  if (!sealed) return BadRequest(sealed.error().message());
  auto standby = GetStringField(*spec, "standby");
  if (!standby) return BadRequest(standby.error().message());
  // An absent standby keeps the current target, while an empty string clears it. A bad address
  // returns before sealed is touched.
  if (standby->has_value()) {
    std::optional<std::string> target = StandbyTarget(**standby);
    if (!target) return BadRequest("standby must be an http:// or https:// address, or empty");
    model_.set_standby_target(*target);
  }
  if (sealed->has_value()) model_.set_sealed(**sealed);
  // Answers with the state after the change, in the same form as a read.
  return Ok(StateJson());
}

HttpResponse Simulator::AdminReset(const HttpRequest& req) {
  if (!IsWrite(req)) return WrongMethod();
  // Puts the model's data, the seal, the standby target, the fault rules, the log and the clock
  // back together, under the one lock taken in Admin. State added to the simulator later needs its
  // own line here, or it would carry over from one test to the next.
  model_.ResetData();
  model_.set_sealed(false);
  model_.set_standby_target("");
  faults_.Clear();
  log_.Clear();
  clock_.Reset();
  return NoContentResponse();
}

HttpResponse Simulator::AdminClock(const HttpRequest& req) {
  if (IsRead(req)) return Ok(ClockJson());
  if (!IsWrite(req)) return WrongMethod();
  auto spec = ParseBodyObject(req.body);
  if (!spec) return BadRequest(spec.error().message());
  for (const auto& [name, value] : *spec) {
    // Any other member is refused, so a caller cannot believe it has set the time directly.
    if (name != "advance_seconds") return BadRequest("unknown member \"" + name + "\"");
  }
  auto advance = GetIntField(*spec, "advance_seconds");
  if (!advance) return BadRequest(advance.error().message());
  // Forward only: tokens and key versions were stamped on the way.
  if (advance->value_or(0) < 0) return BadRequest("advance_seconds cannot be negative");
  // A body without advance_seconds moves the clock by 0 and simply gets the current time back.
  clock_.Advance(advance->value_or(0));
  return Ok(ClockJson());
}

}  // namespace diskwarden::baosim
