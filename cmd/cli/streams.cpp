#include "cmd/cli/streams.h"

#include <cerrno>
#include <ios>

#include "internal/utils/system_error.h"

namespace diskwarden::cli {

void Write(std::ostream& stream, std::string_view text) {
  try {
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
  } catch (const std::ios_base::failure&) {
    // A stream set to throw: the failure is ignored like any other.
  }
  stream.clear();
}

Status WriteResult(std::ostream& stream, std::string_view name, std::string_view text) {
  errno = 0;
  try {
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    stream.flush();
  } catch (const std::ios_base::failure&) {
    // Reported below like a stream that only sets its state.
  }
  const int cause = errno != 0 ? errno : EIO;
  if (stream.good()) return {};
  stream.clear();
  return SystemError("write", name, cause);
}

}  // namespace diskwarden::cli
