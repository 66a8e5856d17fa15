// Test helpers for the key operations: one call for any of the tool's get, info, rotate and
// delete, with its outcome as text. The fetch of an existing key is called directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/diskwarden.h"
#include "internal/utils/bao/openbao.h"
#include "internal/utils/testing/platform_builder.h"

namespace diskwarden::test {

enum class Op { kGet, kInfo, kRotate, kDelete };

inline const char* OpName(Op op) {
  switch (op) {
    case Op::kGet:
      return "get-key";
    case Op::kInfo:
      return "get-key-info";
    case Op::kRotate:
      return "rotate-key";
    case Op::kDelete:
      return "delete-key";
  }
  return "?";
}

// The error text, or the result: the key text, the description as compact JSON ("<no data>"
// when absent), or "" for delete-key.
struct OpOutcome {
  std::optional<std::string> error;
  std::string result;
};

inline OpOutcome OutcomeOf(const Result<std::string>& r) {
  if (!r) return {r.error().message(), ""};
  return {std::nullopt, *r};
}
inline OpOutcome OutcomeOf(const Result<KeyDescription>& r) {
  if (!r) return {r.error().message(), ""};
  return {std::nullopt, *r ? bao::EncodeJsonBody(**r) : "<no data>"};
}
inline OpOutcome OutcomeOf(const Status& s) {
  if (!s) return {s.error().message(), ""};
  return {std::nullopt, ""};
}

inline OpOutcome RunWithConf(Op op, std::string_view name, const config::VaultDmcryptConf* conf,
                             const Platform& platform) {
  switch (op) {
    case Op::kGet:
      return OutcomeOf(GetDmcryptKeyWithConf(name, conf, platform));
    case Op::kInfo:
      return OutcomeOf(GetDmcryptKeyInfoWithConf(name, conf, platform));
    case Op::kRotate:
      return OutcomeOf(RotateDmcryptKeyWithConf(name, conf, platform));
    case Op::kDelete:
      return OutcomeOf(DeleteDmcryptKeyWithConf(name, conf, platform));
  }
  return {};
}

inline OpOutcome RunPlain(Op op, std::string_view name, const Platform& platform) {
  switch (op) {
    case Op::kGet:
      return OutcomeOf(GetDmcryptKey(name, platform));
    case Op::kInfo:
      return OutcomeOf(GetDmcryptKeyInfo(name, platform));
    case Op::kRotate:
      return OutcomeOf(RotateDmcryptKey(name, platform));
    case Op::kDelete:
      return OutcomeOf(DeleteDmcryptKey(name, platform));
  }
  return {};
}

}  // namespace diskwarden::test
