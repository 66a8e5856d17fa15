// Reads a whole file into memory, with errors worded as "<op> <path>: <reason>". The read buffer
// is wiped: the file may hold a secret.
#pragma once

#include <cstddef>
#include <string>

#include "internal/utils/result.h"

namespace diskwarden {

// The files read whole (the configuration, CA and client certificate files) are at most a few
// hundred kilobytes; anything past this is refused rather than read until memory runs out (a
// device such as /dev/zero never ends).
inline constexpr std::size_t kMaxWholeFileSize = 16 * 1024 * 1024;

// The file's bytes. Errors: "open <path>: <reason>" when it cannot be opened,
// "read <path>: <reason>" when it cannot be read (a directory gives "is a directory"),
// "read <path>: file too large" past `max_size` bytes. Reasons are the system's, in lower case.
Result<std::string> ReadWholeFile(const std::string& path,
                                  std::size_t max_size = kMaxWholeFileSize);

}  // namespace diskwarden
