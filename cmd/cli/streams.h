// The two streams a run writes to, given by the caller so tests can capture them.
#pragma once

#include <ostream>
#include <string_view>

#include "internal/utils/result.h"

namespace diskwarden::cli {

struct Streams {
  std::ostream& out;  // results and help texts shown on request
  std::ostream& err;  // diagnostics: "Error:" lines, usage texts after a failure
};

// Writes `text` whole; a failed write is ignored and leaves the stream usable for the next
// one, so a closed stream never changes the outcome of a run.
void Write(std::ostream& stream, std::string_view text);

// Writes a command's result whole and flushes it. Fails with "write <name>: <cause>", the
// cause taken from errno in lower case ("write standard output: no space left on device"),
// so a caller is never told it has a key it did not get. The stream stays usable.
Status WriteResult(std::ostream& stream, std::string_view name, std::string_view text);

}  // namespace diskwarden::cli
