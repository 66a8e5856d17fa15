// Outside effects of the server access layer, given at construction so tests can control them.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "internal/utils/env.h"

namespace diskwarden::bao {

struct Seams {
  // Environment lookups (client creation, BAO_WRAP_TTL at every call, proxy variables).
  std::shared_ptr<const Env> env;
  // Monotonic time for deadlines and waits.
  std::function<std::chrono::steady_clock::time_point()> now;
  // Wall-clock time, for Retry-After dates.
  std::function<std::chrono::system_clock::time_point()> wall_now;
  // Blocks for the given duration.
  std::function<void(std::chrono::nanoseconds)> sleep;
  // A uniformly random fraction in [0, 1), for retry jitter.
  std::function<double()> random_fraction;
  // Whether a signal asked the run to stop; none: never. Sleeping ends early when it does.
  std::function<bool()> interrupted;

  // The real process environment, clocks, sleep and a random source.
  static Seams Real();
};

}  // namespace diskwarden::bao
