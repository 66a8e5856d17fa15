#include "tools/baosim/faults.h"

#include "tools/baosim/json_body.h"
#include "tools/baosim/json_writer.h"

namespace diskwarden::baosim {
namespace {

const char* ActionName(FaultRule::Action a) {
  switch (a) {
    case FaultRule::Action::kRespond: return "respond";
    case FaultRule::Action::kClose: return "close";
    case FaultRule::Action::kDelay: return "delay";
  }
  return "respond";
}

bool HasControlByte(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

bool FaultRule::Matches(const HttpRequest& req) const {
  if (!method.empty() && !EqualsIgnoreCase(method, req.method)) return false;
  if (!path.empty() && path.back() == '*') {
    return req.path.compare(0, path.size() - 1, path, 0, path.size() - 1) == 0;
  }
  return req.path == path;
}

std::string FaultRule::ToJson() const {
  JsonWriter w;
  w.BeginObject()
      .Key("id").Int(static_cast<int64_t>(id))
      .Key("method").String(method)
      .Key("path").String(path)
      .Key("count").Int(remaining)
      .Key("action").String(ActionName(action))
      .Key("status").Int(status)
      .Key("headers").BeginObject();
  for (const auto& [name, value] : headers) w.Key(name).String(value);
  w.EndObject()
      .Key("body").String(body)
      .Key("delay_ms").Int(delay_ms)
      .EndObject();
  return w.Take(false);
}

Result<FaultRule> ParseFaultRule(const JsonObject& spec) {
  static const char* const kMembers[] = {"method", "path", "count", "action",
                                         "status", "headers", "body", "delay_ms"};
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
  if (const Error* e = FirstError(method, path, count, action, status, body, delay)) return *e;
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
  } else {
    return Error("action must be respond, close or delay");
  }
  rule.status = static_cast<int>(status->value_or(0));
  if (rule.action == FaultRule::Action::kRespond && (rule.status < 100 || rule.status > 599)) {
    return Error("status must be between 100 and 599");
  }
  rule.body = body->value_or("");
  rule.delay_ms = delay->value_or(0);
  if (rule.delay_ms < 0 || rule.delay_ms > 600000) {
    return Error("delay_ms must be between 0 and 600000");
  }
  if (auto it = spec.find("headers"); it != spec.end() && !it->second.is_null()) {
    if (!it->second.is_object()) return Error("headers must be an object of texts");
    for (const auto& [name, value] : it->second.object) {
      if (!value.is_string()) return Error("headers must be an object of texts");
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
  rule.id = next_id_++;
  rules_.push_back(std::move(rule));
  return rules_.back().id;
}

std::optional<FaultRule> FaultSet::Take(const HttpRequest& req) {
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (!it->Matches(req)) continue;
    FaultRule taken = *it;
    if (it->remaining == 1) {
      rules_.erase(it);
    } else if (it->remaining > 1) {
      --it->remaining;
    }
    return taken;
  }
  return std::nullopt;
}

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
