#include "cmd/cli/streams.h"

#include <ios>

namespace diskwarden::cli {

void Write(std::ostream& stream, std::string_view text) {
  try {
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
  } catch (const std::ios_base::failure&) {
    // A stream set to throw: the failure is ignored like any other.
  }
  stream.clear();
}

}  // namespace diskwarden::cli
