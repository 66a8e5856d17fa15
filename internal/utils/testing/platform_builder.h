// Platforms for tests: fake time that only moves when the code under test sleeps, an empty
// environment, never interrupted, and a log that keeps its lines; each part can be replaced.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/utils/platform.h"
#include "internal/utils/testing/map_env.h"

namespace diskwarden::test {

struct FakeTime {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  // Mon, 07 Apr 2025 10:00:00 GMT
  std::chrono::system_clock::time_point wall{std::chrono::seconds(1744020000)};
  std::vector<std::chrono::nanoseconds> sleeps;  // every wait asked for, in order
  std::deque<double> fractions;                  // random fractions to hand out; then 0.5
};

// A log sink that keeps its lines.
class CapturingLog final : public LogSink {
 public:
  void Write(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

class PlatformBuilder {
 public:
  PlatformBuilder() { Time(std::make_shared<FakeTime>()); }

  PlatformBuilder& Env(std::shared_ptr<const diskwarden::Env> env) {
    p_.env_ = std::move(env);
    return *this;
  }
  // Clocks, sleep and random fractions over `time`: sleeping records the wait and moves both
  // clocks.
  PlatformBuilder& Time(std::shared_ptr<FakeTime> time) {
    p_.now_ = [time] { return time->now; };
    p_.wall_now_ = [time] { return time->wall; };
    p_.sleep_ = [time](std::chrono::nanoseconds d) {
      time->sleeps.push_back(d);
      time->now += d;
      time->wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    };
    p_.random_fraction_ = [time] {
      if (time->fractions.empty()) return 0.5;
      const double f = time->fractions.front();
      time->fractions.pop_front();
      return f;
    };
    return *this;
  }
  // The real clocks, sleep and random source, for the cases that keep real time.
  PlatformBuilder& RealTime() {
    const Platform real = Platform::Real();
    p_.now_ = real.now_;
    p_.wall_now_ = real.wall_now_;
    p_.sleep_ = real.sleep_;
    p_.random_fraction_ = real.random_fraction_;
    return *this;
  }
  // Sleeping through `sleep`, which is given the sleep set so far.
  using SleepFn = std::function<void(std::chrono::nanoseconds)>;
  PlatformBuilder& Sleep(std::function<void(std::chrono::nanoseconds, const SleepFn&)> sleep) {
    p_.sleep_ = [sleep = std::move(sleep), inner = p_.sleep_](std::chrono::nanoseconds d) {
      sleep(d, inner);
    };
    return *this;
  }
  PlatformBuilder& Interrupted(std::function<bool()> interrupted) {
    p_.interrupted_ = std::move(interrupted);
    return *this;
  }
  PlatformBuilder& Log(std::shared_ptr<LogSink> log) {
    p_.log_ = std::move(log);
    return *this;
  }

  Platform Build() const { return p_; }

 private:
  static Platform Defaults() {
    Platform p;
    p.env_ = std::make_shared<MapEnv>();
    p.interrupted_ = [] { return false; };
    p.log_ = std::make_shared<CapturingLog>();
    return p;
  }

  Platform p_ = Defaults();
};

}  // namespace diskwarden::test
