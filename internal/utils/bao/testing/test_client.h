// Clients for the exchange tests: a test platform with fake time that only moves when the
// exchange sleeps and a map environment, and a client made the way the tool makes it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "internal/utils/bao/client.h"
#include "internal/utils/bao/testing/loopback_server.h"
#include "internal/utils/bao/transport_config.h"
#include "internal/utils/testing/platform_builder.h"

namespace diskwarden::test {

// A test platform over `time` and `env`: sleeping records the wait and moves both clocks.
Platform FakePlatform(std::shared_ptr<FakeTime> time, std::shared_ptr<const Env> env);

struct TestClient {
  std::shared_ptr<bao::HttpClient> http;
  std::unique_ptr<bao::Client> client;
};

// A client for `address` with the default settings and the given transport. Fails the
// current test (and returns no client) when creation fails.
TestClient MakeTestClient(const std::string& address, bao::TransportConfig transport,
                          Platform platform,
                          std::chrono::nanoseconds timeout = std::chrono::seconds(60));

// A scripted plain-HTTP server, fake time, an empty environment, and a pooled client for the
// server made on first use.
class ExchangeFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  bao::Client& client();
  // The server's URL followed by `path`.
  std::string Url(const std::string& path) const { return server_->url() + path; }

  std::unique_ptr<LoopbackServer> server_;
  std::shared_ptr<FakeTime> time_ = std::make_shared<FakeTime>();
  std::shared_ptr<MapEnv> env_ = std::make_shared<MapEnv>();
  TestClient made_;
};

}  // namespace diskwarden::test
