// Test-only helpers for the simulator: fixed random bytes and clock, request builders and a
// mask for the values that change from run to run.
#pragma once

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "tools/baosim/http_types.h"
#include "tools/baosim/seams.h"
#include "tools/baosim/simulator.h"

namespace diskwarden::test {

class CountingRandom final : public baosim::RandomSource {
 public:
  void Fill(uint8_t* out, size_t n) override {
    for (size_t i = 0; i < n; ++i) out[i] = next_++;
  }

 private:
  uint8_t next_ = 0;
};

class FakeClock final : public baosim::Clock {
 public:
  std::chrono::system_clock::time_point Now() const override { return now_; }
  void Advance(std::chrono::seconds s) { now_ += s; }

 private:
  // 2025-01-01T00:00:00Z and a fraction, so that times show their nanoseconds.
  std::chrono::system_clock::time_point now_ =
      std::chrono::system_clock::time_point(std::chrono::seconds(1735689600)) +
      std::chrono::nanoseconds(486186600);
};

// The simulator of the server and simulator tests: one role and an admin token.
inline constexpr char kSimulatorAdminToken[] = "admin-secret";
inline constexpr char kSimulatorLogin[] = R"({"role_id":"role-1","secret_id":"secret-1"})";

inline baosim::SimulatorConfig OneRoleConfig() {
  baosim::SimulatorConfig c;
  c.model.roles = {{"dw", "role-1", "secret-1"}};
  c.admin_token = kSimulatorAdminToken;
  return c;
}

inline baosim::HttpRequest Req(std::string method, std::string path, std::string body = "",
                               baosim::HeaderList headers = {}) {
  baosim::HttpRequest r;
  r.method = std::move(method);
  r.target = path;
  auto q = path.find('?');
  r.path = q == std::string::npos ? path : path.substr(0, q);
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// Replaces the string values of the members named in `names` with "*".
inline std::string Mask(std::string body, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    std::regex re("\"" + name + "\":\"[^\"]*\"");
    body = std::regex_replace(body, re, "\"" + name + "\":\"*\"");
  }
  return body;
}

// The string value of the first member `name` in `body`, or "".
inline std::string Member(const std::string& body, const std::string& name) {
  std::smatch m;
  std::regex re("\"" + name + "\":\"([^\"]*)\"");
  return std::regex_search(body, m, re) ? m[1].str() : "";
}

}  // namespace diskwarden::test
