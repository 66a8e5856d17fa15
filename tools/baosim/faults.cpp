/*
 * Turns JSON objects into checked fault rules and picks the rule, if any, that takes over a
 * request. ParseFaultRule validates the input, FaultSet::Add gives the rule its id, and Take walks
 * the rules in the order they were added, asking Matches and then Decide. The counters for skips,
 * draws and remaining requests live in the stored rule and change as Take runs, so ToJson on a
 * stored rule shows its present state. Nothing here locks, so calls on one FaultSet must not
 * overlap.
 */
#include "tools/baosim/faults.h"

#include <cstdio>
#include <cstdlib>

#include "tools/baosim/json_body.h"
#include "tools/baosim/json_writer.h"

namespace diskwarden::baosim {
namespace {

// The words are the same ones ParseFaultRule accepts for "action", so keep the two in step.
const char* ActionName(FaultRule::Action a) {
  switch (a) {
    case FaultRule::Action::kRespond:
      return "respond";
    case FaultRule::Action::kClose:
      return "close";
    case FaultRule::Action::kDelay:
      return "delay";
    case FaultRule::Action::kCut:
      return "cut";
  }
  return "respond";
}

// The shortest text that reads back as the same double.
std::string ProbabilityText(double p) {
  char buf[32];
  // Tries more digits until the text reads back equal: 0.25 gives "0.2" with one digit, which
  // differs, then "0.25" with two. Seventeen significant digits are enough for a double, so the
  // loop ends with an exact text.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, p);
    if (std::strtod(buf, nullptr) == p) break;
  }
  return buf;
}

bool HasControlByte(std::string_view s) {
  for (char c : s) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and count
    // as control bytes, refusing UTF-8 text.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// splitmix64: a small generator whose n-th output depends only on the seed and n.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

Result<std::optional<double>> GetFraction(const JsonObject& spec, const char* name) {
  auto it = spec.find(name);
  // A missing member and an explicit null both give an empty optional, which leaves the default to
  // the caller.
  if (it == spec.end() || it->second.is_null()) return std::optional<double>();
  const std::string error = std::string(name) + " must be a number from 0 to 1";
  if (it->second.kind != JsonValue::Kind::kNumber) return Error(error);
  char* end = nullptr;
  const double v = std::strtod(it->second.text.c_str(), &end);
  // Written as a negated range test so that NaN, which fails every comparison, is refused as well.
  if (end == nullptr || *end != '\0' || !(v >= 0 && v <= 1)) return Error(error);
  return std::optional<double>(v);
}

}  // namespace

bool FaultRule::Decide() {
  // Skipped requests use up no draw. With skip 2 and probability 1, the first two matching
  // requests pass and the third is taken.
  if (skip > 0) {
    --skip;
    return false;
  }
  if (probability >= 1) return true;
  // The state is computed from the seed and the draw count instead of being stored, so a rule with
  // the same seed repeats its sequence. Changing either constant or the order of draws changes
  // which requests are taken.
  const uint64_t x = Mix(seed + draws * 0x9E3779B97F4A7C15ull);
  ++draws;
  // The top 53 bits scaled by 2^-53 give a fraction from 0 up to but not including 1, so
  // probability 0 takes nothing.
  return static_cast<double>(x >> 11) * 0x1.0p-53 < probability;
}

bool FaultRule::Matches(const HttpRequest& req) const {
  if (!method.empty() && !EqualsIgnoreCase(method, req.method)) return false;
  if (!path.empty() && path.back() == '*') {
    return req.path.compare(0, path.size() - 1, path, 0, path.size() - 1) == 0;
  }
  return req.path == path;
}

// "count" and "skip" are what is left, not what was first given. The number of draws made is not
// shown.
std::string FaultRule::ToJson() const {
  JsonWriter w;
  // clang-format off
  // clang-format off
  w.BeginObject()
      .Key("id").Int(static_cast<int64_t>(id))
      .Key("method").String(method)
      .Key("path").String(path)
      .Key("count").Int(remaining)
      .Key("action").String(ActionName(action))
      .Key("status").Int(status)
      .Key("headers").BeginObject();
  // clang-format on
  for (const auto& [name, value] : headers) w.Key(name).String(value);
  // clang-format off
  w.EndObject()
      .Key("body").String(body)
      .Key("delay_ms").Int(delay_ms)
      .Key("cut_bytes").Int(cut_bytes)
      .Key("reset").Bool(reset)
      .Key("skip").Int(skip)
      .Key("probability").Raw(ProbabilityText(probability))
      .Key("seed").Raw(std::to_string(seed))
      .EndObject();
  // clang-format on
  // clang-format on
  return w.Take(false);
}

Result<FaultRule> ParseFaultRule(const JsonObject& spec) {
  // A member read below must also be listed here, or a rule that uses it is refused as unknown.
  static const char* const kMembers[] = {
      "method",   "path",      "count", "action", "status",      "headers", "body",
      "delay_ms", "cut_bytes", "reset", "skip",   "probability", "seed"};
  for (const auto& [name, value] : spec) {
    bool known = false;
    for (const char* m : kMembers) known = known || name == m;
    if (!known) return Error("unknown member \"" + name + "\"");
  }
  FaultRule rule;
  auto method = GetStringField(spec, "method");
  auto path = GetStringField(spec, "path");
  auto count = GetIntField(spec, "count");
  auto action = GetStringField(spec, "action");
  auto status = GetIntField(spec, "status");
  auto body = GetStringField(spec, "body");
  auto delay = GetIntField(spec, "delay_ms");
  auto cut = GetIntField(spec, "cut_bytes");
  auto reset = GetBoolField(spec, "reset");
  auto skip = GetIntField(spec, "skip");
  auto probability = GetFraction(spec, "probability");
  auto seed = GetIntField(spec, "seed");
  // Has to come before the results are dereferenced below, since a failed one holds no value.
  if (const Error* e = FirstError(method, path, count, action, status, body, delay, cut, reset,
                                  skip, probability, seed)) {
    return *e;
  }
  rule.method = method->value_or("");
  if (rule.method == "*") rule.method.clear();
  rule.path = path->value_or("");
  if (rule.path.empty()) return Error("path is required");
  rule.remaining = count->value_or(1);
  if (rule.remaining < 0) return Error("count must not be negative");
  std::string act = action->value_or("respond");
  if (act == "respond") {
    rule.action = FaultRule::Action::kRespond;
  } else if (act == "close") {
    rule.action = FaultRule::Action::kClose;
  } else if (act == "delay") {
    rule.action = FaultRule::Action::kDelay;
  } else if (act == "cut") {
    rule.action = FaultRule::Action::kCut;
  } else {
    return Error("action must be respond, close, delay or cut");
  }
  rule.status = static_cast<int>(status->value_or(0));
  // An omitted status becomes 0 and fails this test, so "respond" needs an explicit one; the other
  // actions may leave it out.
  if (rule.action == FaultRule::Action::kRespond && (rule.status < 100 || rule.status > 599)) {
    return Error("status must be between 100 and 599");
  }
  rule.body = body->value_or("");
  rule.delay_ms = delay->value_or(0);
  if (rule.delay_ms < 0 || rule.delay_ms > 600000) {
    return Error("delay_ms must be between 0 and 600000");
  }
  rule.cut_bytes = cut->value_or(0);
  if (rule.cut_bytes < 0) return Error("cut_bytes must not be negative");
  rule.reset = reset->value_or(false);
  rule.skip = skip->value_or(0);
  if (rule.skip < 0) return Error("skip must not be negative");
  rule.probability = probability->value_or(1);
  // Checked before the cast, which would turn a negative seed into a huge unsigned one.
  if (seed->value_or(0) < 0) return Error("seed must not be negative");
  rule.seed = static_cast<uint64_t>(seed->value_or(0));
  if (auto it = spec.find("headers"); it != spec.end() && !it->second.is_null()) {
    if (!it->second.is_object()) return Error("headers must be an object of texts");
    for (const auto& [name, value] : it->second.object) {
      if (!value.is_string()) return Error("headers must be an object of texts");
      // A CR or LF would end the header line early, and a colon in the name would move the split
      // between name and value.
      if (name.empty() || HasControlByte(name) || HasControlByte(value.text) ||
          name.find(':') != std::string::npos) {
        return Error("header " + JsonQuote(name) + " is not allowed in HTTP");
      }
      rule.headers.emplace_back(name, value.text);
    }
  }
  return rule;
}

uint64_t FaultSet::Add(FaultRule rule) {
  // Overwrites any id the caller set. The counter only goes up, and Clear does not reset it, so
  // ids of removed rules do not come back.
  rule.id = next_id_++;
  rules_.push_back(std::move(rule));
  return rules_.back().id;
}

std::optional<FaultRule> FaultSet::Take(const HttpRequest& req) {
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    // Decide changes the rule's counters, so it must run only after a match. A rule that declines
    // lets later rules try, while rules after the one that takes the request never see it.
    if (!it->Matches(req) || !it->Decide()) continue;
    // Copied before the erase below destroys the element; the copy keeps the count from before
    // this request.
    FaultRule taken = *it;
    // A count of 2 drops to 1 on the first take, and the second take removes the rule. A count of
    // 0 meets neither branch, so the rule stays until it is removed.
    if (it->remaining == 1) {
      rules_.erase(it);
    } else if (it->remaining > 1) {
      --it->remaining;
    }
    return taken;
  }
  return std::nullopt;
}

// Also returns false for a rule that has used up its count, since Take has already erased it.
bool FaultSet::Remove(uint64_t id) {
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (it->id == id) {
      rules_.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace diskwarden::baosim
