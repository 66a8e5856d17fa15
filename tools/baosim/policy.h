// Policies in the subset of the server's policy language that our shipped policies use:
// `path "GLOB" { capabilities = [...] }` blocks and `#` comments. A glob may end in `*` (any
// rest) and may hold `+` segments (exactly one path segment).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/utils/result.h"

namespace diskwarden::baosim {

// Capabilities as bits; kDeny on a path refuses everything there.
enum Capability : unsigned {
  kCreate = 1U << 0,
  kRead = 1U << 1,
  kUpdate = 1U << 2,
  kDelete = 1U << 3,
  kList = 1U << 4,
  kSudo = 1U << 5,
  kDeny = 1U << 6,
};

struct PolicyRule {
  std::string path;  // the glob as written
  unsigned capabilities = 0;
};

class Policy {
 public:
  // Parses a policy text. Errors name the line: `line 3: unknown capability "raed"`.
  static Result<Policy> Parse(std::string_view text);

  // Whether the rule that governs `path` (no leading slash) grants `capability`.
  bool Allows(std::string_view path, Capability capability) const;
  // The rule that governs `path`, or nullptr when none matches. An exact path beats every
  // glob; among globs the one whose first wildcard comes later wins, then one not ending in
  // `*`, then the one with fewer `+` segments, then the longer one.
  const PolicyRule* Governing(std::string_view path) const;

  const std::vector<PolicyRule>& rules() const { return rules_; }

 private:
  std::vector<PolicyRule> rules_;  // one per distinct path; repeated paths are merged
};

// Whether `glob` matches `path`.
bool GlobMatches(std::string_view glob, std::string_view path);

}  // namespace diskwarden::baosim
