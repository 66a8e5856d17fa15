#include "internal/utils/log.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace diskwarden {

void StderrLogSink::Write(std::string_view line) {
  const char* p = line.data();
  size_t left = line.size();
  // One write in the normal case; only a short write or an interrupted call continues.
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

std::string FormatLogLine(std::chrono::system_clock::time_point when, std::string_view message) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char prefix[32];
  std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(prefix) + std::string(message);
}

}  // namespace diskwarden
