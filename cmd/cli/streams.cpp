#include "cmd/cli/streams.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ios>
#include <string>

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
  std::string text_of_cause = std::strerror(cause);
  if (!text_of_cause.empty()) {
    text_of_cause[0] =
        static_cast<char>(std::tolower(static_cast<unsigned char>(text_of_cause[0])));
  }
  return Error("write " + std::string(name) + ": " + text_of_cause);
}

}  // namespace diskwarden::cli
