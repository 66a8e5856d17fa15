#include "internal/utils/bao/seams.h"

#include <random>

#include "internal/utils/interrupt.h"

namespace diskwarden::bao {

Seams Seams::Real() {
  Seams s;
  s.env = std::make_shared<ProcessEnv>();
  s.now = [] { return std::chrono::steady_clock::now(); };
  s.wall_now = [] { return std::chrono::system_clock::now(); };
  s.sleep = [](std::chrono::nanoseconds d) { (void)SleepUnlessInterrupted(d); };
  s.interrupted = [] { return PendingInterrupt() != 0; };
  auto gen = std::make_shared<std::mt19937_64>(std::random_device{}());
  s.random_fraction = [gen] { return std::uniform_real_distribution<double>(0.0, 1.0)(*gen); };
  return s;
}

}  // namespace diskwarden::bao
