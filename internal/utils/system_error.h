// Errors of system calls worded as "<op> <what>: <reason>", e.g.
// "open /etc/x: no such file or directory".
#pragma once

#include <string_view>

#include "internal/utils/error.h"

namespace diskwarden {

// `op` and `what` joined by a blank, then the system's text for `err` with a lower-case start.
Error SystemError(std::string_view op, std::string_view what, int err);

}  // namespace diskwarden
