/*
 * Builds the Platform that is backed by the running process and the system clocks.
 */
#include "internal/utils/platform.h"

#include <random>

#include "internal/utils/interrupt.h"

namespace diskwarden {

Platform Platform::Real() {
  Platform p;
  p.env_ = std::make_shared<ProcessEnv>();
  p.now_ = [] { return std::chrono::steady_clock::now(); };
  p.wall_now_ = [] { return std::chrono::system_clock::now(); };
  // The result is dropped, so a caller that needs to know whether a signal cut the sleep short
  // asks Interrupted().
  p.sleep_ = [](std::chrono::nanoseconds d) { (void)SleepUnlessInterrupted(d); };
  p.interrupted_ = [] { return PendingInterrupt() != 0; };
  // Shared because copying a std::function copies its captures: copies of the Platform draw from
  // one generator instead of each repeating the same sequence.
  auto gen = std::make_shared<std::mt19937_64>(std::random_device{}());
  p.random_fraction_ = [gen] { return std::uniform_real_distribution<double>(0.0, 1.0)(*gen); };
  p.log_ = std::make_shared<StderrLogSink>();
  return p;
}

}  // namespace diskwarden
