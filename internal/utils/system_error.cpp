/*
 * Words an errno value as an Error, lowering just a leading ASCII capital: "No such file or
 * directory" starts with "no" afterwards.
 */
#include "internal/utils/system_error.h"

#include <string>
#include <system_error>

namespace diskwarden {

Error SystemError(std::string_view op, std::string_view what, int err) {
  std::string reason = std::generic_category().message(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] += 'a' - 'A';
  return Error(std::string(op) + " " + std::string(what) + ": " + reason);
}

}  // namespace diskwarden
