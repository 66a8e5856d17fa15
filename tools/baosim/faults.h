// Fault injection: rules that take over the next matching requests before the model sees them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/utils/json_value.h"
#include "internal/utils/result.h"
#include "tools/baosim/http_types.h"

namespace diskwarden::baosim {

struct FaultRule {
  enum class Action { kRespond, kClose, kDelay };

  uint64_t id = 0;
  std::string method;       // "" matches every method
  std::string path;         // exact request path; a final "*" matches any rest
  int64_t remaining = 1;    // requests still to take; 0 = every matching request
  Action action = Action::kRespond;
  int status = 0;           // kRespond
  HeaderList headers;       // kRespond: set over the default JSON headers
  std::string body;         // kRespond
  int64_t delay_ms = 0;     // waited before the action (kDelay: before the normal answer)

  bool Matches(const HttpRequest& req) const;
  // The rule as the admin API shows it.
  std::string ToJson() const;
};

// Builds a rule from the admin API's JSON object; unknown members are refused.
Result<FaultRule> ParseFaultRule(const JsonObject& spec);

class FaultSet {
 public:
  // Adds a rule and returns its id.
  uint64_t Add(FaultRule rule);
  // The first rule that matches `req` and still has requests to take, counted down by one;
  // nullopt when none matches.
  std::optional<FaultRule> Take(const HttpRequest& req);
  bool Remove(uint64_t id);
  void Clear() { rules_.clear(); }
  const std::vector<FaultRule>& rules() const { return rules_; }

 private:
  std::vector<FaultRule> rules_;
  uint64_t next_id_ = 1;
};

}  // namespace diskwarden::baosim
