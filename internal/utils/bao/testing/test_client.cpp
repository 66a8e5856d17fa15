/*
 * Sets up a real client against a loopback server for the exchange tests. SetUp starts the server
 * first, because the first call to client() needs its URL; that client then shares the fixture's
 * fake time and environment.
 */
#include "internal/utils/bao/testing/test_client.h"

#include <gtest/gtest.h>

#include "internal/utils/bao/http_client.h"
#include "internal/utils/bao/settings.h"

namespace diskwarden::test {

Platform FakePlatform(std::shared_ptr<FakeTime> time, std::shared_ptr<const Env> env) {
  return test::PlatformBuilder().Time(std::move(time)).Env(std::move(env)).Build();
}

TestClient MakeTestClient(const std::string& address, bao::TransportConfig transport,
                          Platform platform, std::chrono::nanoseconds timeout) {
  TestClient t;
  t.http = std::make_shared<bao::HttpClient>(std::move(transport));
  auto settings = std::make_shared<bao::ClientSettings>();
  settings->address = address;
  settings->http_client = t.http;
  settings->timeout = timeout;
  auto client = bao::Client::Create(settings, std::move(platform));
  if (!client) {
    // The non-fatal form, since a function that returns a value cannot use ASSERT; the caller gets
    // `http` set and `client` null.
    ADD_FAILURE() << "client creation: " << client.error().message();
    return t;
  }
  t.client = std::move(*client);
  return t;
}

void ExchangeFixture::SetUp() {
  server_ = LoopbackServer::Start();
  // A fatal failure here makes googletest skip the test body, so a running test has a server.
  ASSERT_TRUE(server_);
}

bao::Client& ExchangeFixture::client() {
  // The empty config means the default kind, kPooled.
  if (!made_.client) made_ = MakeTestClient(server_->url(), {}, FakePlatform(time_, env_));
  return *made_.client;
}

}  // namespace diskwarden::test
