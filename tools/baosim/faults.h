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
  enum class Action { kRespond, kClose, kDelay, kCut };

  uint64_t id = 0;
  std::string method;     // "" matches every method
  std::string path;       // exact request path; a final "*" matches any rest
  int64_t remaining = 1;  // requests still to take; 0 = every matching request
  Action action = Action::kRespond;
  int status = 0;          // kRespond
  HeaderList headers;      // kRespond: set over the default JSON headers
  std::string body;        // kRespond
  int64_t delay_ms = 0;    // waited before the action (kDelay: before the normal answer)
  int64_t cut_bytes = 0;   // kCut: bytes of the normal answer's body sent before the end
  bool reset = false;      // kCut: end with a reset instead of a normal close
  int64_t skip = 0;        // matching requests still to let through before taking any
  double probability = 1;  // chance that a matching request is taken
  uint64_t seed = 0;       // the rule's own generator for `probability`, as given
  uint64_t draws = 0;      // fractions drawn so far

  bool Matches(const HttpRequest& req) const;
  // Whether the rule takes a request that matches: counts `skip` down and draws against
  // `probability`. Repeatable: the n-th draw of a rule depends only on its seed.
  bool Decide();
  // The rule as the admin API shows it.
  std::string ToJson() const;
};

// Builds a rule from the admin API's JSON object; unknown members are refused.
Result<FaultRule> ParseFaultRule(const JsonObject& spec);

class FaultSet {
 public:
  // Adds a rule and returns its id.
  uint64_t Add(FaultRule rule);
  // The first rule that matches `req`, still has requests to take and decides to take this one
  // (skip, probability), counted down by one; nullopt when none does.
  std::optional<FaultRule> Take(const HttpRequest& req);
  bool Remove(uint64_t id);
  void Clear() { rules_.clear(); }
  const std::vector<FaultRule>& rules() const { return rules_; }

 private:
  std::vector<FaultRule> rules_;
  uint64_t next_id_ = 1;
};

}  // namespace diskwarden::baosim
