// Outside effects of the simulator, given at construction: random bytes and the wall clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace diskwarden::baosim {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills `out` with `n` random bytes.
  virtual void Fill(uint8_t* out, size_t n) = 0;
};

// The operating system's generator through OpenSSL; aborts if it cannot deliver, since a
// server that hands out predictable keys and tokens must not keep running.
class OpenSslRandom final : public RandomSource {
 public:
  void Fill(uint8_t* out, size_t n) override;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now();
  }
};

// Another clock moved forward by whole seconds: the admin API's clock for tests.
class OffsetClock final : public Clock {
 public:
  explicit OffsetClock(const Clock& base) : base_(base) {}
  std::chrono::system_clock::time_point Now() const override {
    return base_.Now() + std::chrono::seconds(offset_.load());
  }
  int64_t offset_seconds() const { return offset_.load(); }
  void Advance(int64_t seconds) { offset_ += seconds; }
  void Reset() { offset_ = 0; }

 private:
  const Clock& base_;
  std::atomic<int64_t> offset_{0};
};

// Identifiers in the server's shapes, drawn from `random`.
std::string RandomUuid(RandomSource& random);                   // 8-4-4-4-12 lower-case hex
std::string RandomBase62(RandomSource& random, size_t length);  // [0-9A-Za-z]
std::string RandomBytes(RandomSource& random, size_t length);

// Standard base64 with padding.
std::string Base64(const std::string& bytes);

// RFC 3339 in UTC with nanoseconds, trailing zeros of the fraction dropped.
std::string Rfc3339Nano(std::chrono::system_clock::time_point t);

}  // namespace diskwarden::baosim
