// The outside world as the key operations and the server client see it, in one record: the
// environment, the clocks, sleeping, the random fraction for retry jitter, whether a signal
// asked the run to stop, and the log sink. Made only by Platform::Real() or by the test
// builder (internal/utils/testing/platform_builder.h), so every member is always set.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "internal/utils/env.h"
#include "internal/utils/log.h"

namespace diskwarden {

namespace test {
class PlatformBuilder;
}  // namespace test

class Platform {
 public:
  // The process environment, the real clocks, sleep that a signal ends early, a seeded random
  // source, the process's pending signal and standard error.
  static Platform Real();

  // Environment lookups: the configuration path, client creation, BAO_WRAP_TTL at every call,
  // the proxy variables.
  const Env& env() const { return *env_; }
  // Monotonic time, for deadlines and waits.
  std::chrono::steady_clock::time_point Now() const { return now_(); }
  // Wall-clock time, for Retry-After dates and the log line's prefix.
  std::chrono::system_clock::time_point WallNow() const { return wall_now_(); }
  // Blocks for `d`, or less once a signal comes.
  void Sleep(std::chrono::nanoseconds d) const { sleep_(d); }
  // A uniformly random fraction in [0, 1).
  double RandomFraction() const { return random_fraction_(); }
  // Whether a signal asked the run to stop.
  bool Interrupted() const { return interrupted_(); }
  LogSink& log() const { return *log_; }

 private:
  friend class test::PlatformBuilder;
  Platform() = default;

  std::shared_ptr<const Env> env_;
  std::function<std::chrono::steady_clock::time_point()> now_;
  std::function<std::chrono::system_clock::time_point()> wall_now_;
  std::function<void(std::chrono::nanoseconds)> sleep_;
  std::function<double()> random_fraction_;
  std::function<bool()> interrupted_;
  std::shared_ptr<LogSink> log_;
};

}  // namespace diskwarden
