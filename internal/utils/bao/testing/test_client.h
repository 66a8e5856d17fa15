// Clients for the exchange tests: fake time that only moves when the exchange sleeps, a map
// environment, and a client made the way the tool makes it.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/utils/bao/client.h"
#include "internal/utils/bao/testing/loopback_server.h"
#include "internal/utils/bao/transport_config.h"
#include "internal/utils/env.h"

namespace diskwarden::bao::testing {

struct FakeTime {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  // Mon, 07 Apr 2025 10:00:00 GMT
  std::chrono::system_clock::time_point wall{std::chrono::seconds(1744020000)};
  std::vector<std::chrono::nanoseconds> sleeps;  // every wait asked for, in order
  std::deque<double> fractions;                  // random fractions to hand out; then 0.5
};

// Seams over `time` and `env`: sleeping records the wait and moves both clocks.
Seams FakeSeams(std::shared_ptr<FakeTime> time, std::shared_ptr<const Env> env);

struct TestClient {
  std::shared_ptr<HttpClient> http;
  std::unique_ptr<Client> client;
};

// A client for `address` with the default settings and the given transport. Fails the
// current test (and returns no client) when creation fails.
TestClient MakeTestClient(const std::string& address, TransportConfig transport, Seams seams,
                          std::chrono::nanoseconds timeout = std::chrono::seconds(60));

// A scripted plain-HTTP server, fake time, an empty environment, and a pooled client for the
// server made on first use.
class ExchangeFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  Client& client();
  // The server's URL followed by `path`.
  std::string Url(const std::string& path) const { return server_->url() + path; }

  std::unique_ptr<LoopbackServer> server_;
  std::shared_ptr<FakeTime> time_ = std::make_shared<FakeTime>();
  std::shared_ptr<MapEnv> env_ = std::make_shared<MapEnv>();
  TestClient made_;
};

}  // namespace diskwarden::bao::testing
