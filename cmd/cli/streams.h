// The two streams a run writes to, given by the caller so tests can capture them.
#pragma once

#include <ostream>
#include <string_view>

namespace diskwarden::cli {

struct Streams {
  std::ostream& out;  // results and help texts shown on request
  std::ostream& err;  // diagnostics: "Error:" lines, usage texts after a failure
};

// Writes `text` whole; a failed write is ignored and leaves the stream usable for the next
// one, so a closed stream never changes the outcome of a run.
void Write(std::ostream& stream, std::string_view text);

}  // namespace diskwarden::cli
